#pragma once
// A throw-away CA for the TLS tests, made once per build folder by scripts/make-test-ca and
// shared by the test processes (made in a private folder, then renamed into place).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace velmora::account::test {

inline std::string test_ca_dir() {
  namespace fs = std::filesystem;
  const fs::path shared = fs::path(TRESSAVO_BINARY_DIR) / "test-ca" / "account-http";
  struct stat st {};
  const bool fresh = ::stat((shared / "wrong.pem").c_str(), &st) == 0 &&
                     std::time(nullptr) - st.st_mtime < 24 * 3600;
  if (fresh) return shared.string();
  fs::create_directories(shared.parent_path());
  std::string tmpl = (shared.parent_path() / "account-http.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  const std::string cmd =
      std::string(TRESSAVO_SOURCE_DIR) + "/scripts/make-test-ca '" + tmpl + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) std::abort();
  std::error_code ec;
  fs::remove_all(shared, ec);  // a stale set; a racing fresh one makes the rename fail below
  fs::rename(tmpl, shared, ec);
  if (ec) fs::remove_all(tmpl, ec);
  return shared.string();
}

}  // namespace velmora::account::test
