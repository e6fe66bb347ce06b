#pragma once
// A throw-away CA made by scripts/make-test-ca, shared by every test program of a build folder.
// ctest runs those programs in parallel, so a set is never changed or removed once in place:
// each process that finds none makes its own in a private folder and renames it into place;
// rename(2) refuses to replace a non-empty folder, so the first one wins and the others use it.
// Sets are per UTC day: the certificates last two days, so a set in use never expires and
// yesterday's set is simply no longer looked at.
#include "tressavo/common/result.hpp"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "tressavo/testing/paths.hpp"
#include "tressavo/testing/temp_dir.hpp"

namespace tressavo::testing {

// The folder with ca.pem, server.pem + server-key.pem (localhost, 127.0.0.1, ::1) and
// wrong.pem + wrong-key.pem (wrong.test only). `root` holds the sets of every day.
inline common::Result<std::filesystem::path, std::string> test_ca_dir(
    const std::filesystem::path& root = binary_dir() / "test-ca") {
  namespace fs = std::filesystem;
  const fs::path dir = root / ("day-" + std::to_string(std::time(nullptr) / 86400));
  // The folder only ever appears complete (by the rename below).
  if (fs::exists(dir)) return dir;
  std::error_code ec;
  fs::create_directories(root, ec);
  TempDir staging(root, ".staging-");  // same file system as `dir`, so the rename is atomic
  if (!staging.ok()) return std::unexpected("cannot make a folder in " + root.string());
  const std::string cmd = "'" + (source_dir() / "scripts" / "make-test-ca").string() + "' '" +
                          staging.path().string() + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::unexpected("make-test-ca failed");
  if (::rename(staging.path().c_str(), dir.c_str()) == 0) {
    staging.release();
    return dir;
  }
  if ((errno == EEXIST || errno == ENOTEMPTY) && fs::exists(dir)) return dir;  // another won
  return std::unexpected("cannot move the test CA into place: " +
                         std::string(std::strerror(errno)));
}

}  // namespace tressavo::testing
