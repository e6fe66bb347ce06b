/*
 * Loads the account list and the local preferences from JSON files in the data directory, and
 * turns both back into text. At start, a file that cannot be parsed is renamed as a backup,
 * defaults take its place in memory and the backup is reported to the caller. The separate read
 * functions share the same parsers but return a parse failure as an error and leave the file where
 * it is.
 */
#include "tressavo/core/manager/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tressavo/common/result.hpp"
#include "tressavo/core/manager/saved_file.hpp"

namespace tressavo::core::manager {

namespace fs = std::filesystem;

namespace {

template <class T>
std::string pretty(const T& value) {
  // Invalid UTF-8 in a string is written as the replacement character. The library's default
  // handler would throw from dump instead.
  return wire::encode_json_ordered(value).dump(2, ' ', false,
                                               nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
common::Result<T, CoreError> parse_file_text(std::string_view text, const fs::path& path) {
  auto r = wire::decode_json_text<T>(text);
  // The path goes in front of the parser's message, so the error shows which file is broken.
  if (!r) return std::unexpected(CoreError::store(path.string() + ": " + r.error().message()));
  return std::move(*r);
}

// The whole file; none when it does not exist.
common::Result<std::optional<std::string>, CoreError> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is normal on a first start, so it is kept apart from real errors and callers
    // turn it into defaults.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(CoreError::store(std::generic_category().message(errno)));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it returned any data, so the same read is tried
      // again.
      if (errno == EINTR) continue;
      // The code is saved first because close may change errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(CoreError::store(std::generic_category().message(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Reads one file; a parse failure moves it aside as a backup and gives the defaults.
template <class T, class Parse>
common::Result<T, CoreError> read_or_recover(const fs::path& path, Timestamp now, Parse parse,
                                             std::vector<StartFiles::Backup>& backups) {
  // A read error is returned at once. Only a parse failure leads to the backup below, since a file
  // that could not be read may still be good.
  const auto text = TRY(read_whole(path));
  if (!text) return T{};
  auto value = parse(*text, path);
  if (value) return std::move(*value);
  // With micros at 5, a file named x becomes x.broken-5 in the same directory.
  fs::path backup = path;
  backup += ".broken-" + std::to_string(now.micros);
  if (::rename(path.c_str(), backup.c_str()) != 0) {
    // Keeping the bytes matters more than starting: without a backup the next save would
    // overwrite the only copy.
    return std::unexpected(std::move(value).error());
  }
  backups.push_back({path, backup, std::move(value).error()});
  return T{};
}

}  // namespace

// True means the entry was added, so a caller can tell whether the preferences changed.
bool add_guest_signed_out(LocalPrefs& prefs, std::string entry) {
  auto& v = prefs.guest_signed_out;
  if (std::find(v.begin(), v.end(), entry) != v.end()) return false;
  v.push_back(std::move(entry));
  return true;
}

// Server s and user u give "s|u". Entries are compared as whole text, so a trailing slash on the
// URL makes a different one.
std::string guest_signed_out_entry(std::string_view server_url, const Uuid& user_id) {
  std::string s(server_url);
  s += '|';
  s += common::to_string(user_id);
  return s;
}

std::string serialize_accounts(const std::vector<AccountRecord>& records) {
  return pretty(records);
}

std::string serialize_prefs(const LocalPrefs& prefs) { return pretty(prefs); }

common::Result<std::vector<AccountRecord>, CoreError> parse_accounts(std::string_view text,
                                                                     const fs::path& path) {
  return parse_file_text<std::vector<AccountRecord>>(text, path);
}

common::Result<LocalPrefs, CoreError> parse_prefs(std::string_view text, const fs::path& path) {
  auto prefs = parse_file_text<LocalPrefs>(text, path);
  if (!prefs) return prefs;
  // In memory the sign-outs are a set: a file that repeats an entry holds it once.
  std::vector<std::string> seen;
  for (auto& e : prefs->guest_signed_out)
    if (std::find(seen.begin(), seen.end(), e) == seen.end()) seen.push_back(std::move(e));
  prefs->guest_signed_out = std::move(seen);
  return prefs;
}

common::Result<std::vector<AccountRecord>, CoreError> read_accounts_file(const fs::path& data_dir) {
  const fs::path path = data_dir / ACCOUNTS_FILE;
  auto text = TRY(read_whole(path));
  if (!text) return std::vector<AccountRecord>{};
  return parse_accounts(*text, path);
}

common::Result<LocalPrefs, CoreError> read_prefs_file(const fs::path& data_dir) {
  const fs::path path = data_dir / PREFS_FILE;
  auto text = TRY(read_whole(path));
  if (!text) return LocalPrefs{};
  return parse_prefs(*text, path);
}

common::Result<StartFiles, CoreError> load_start_files(const fs::path& data_dir, Timestamp now) {
  // Done first, so that a failure to prepare this folder ends the start before a broken file is
  // renamed.
  TRY_VOID(ensure_private_dir(data_dir / ACCOUNTS_FOLDER));
  StartFiles out;
  // Both reads append to the same list, which ends up with zero to two backups, the accounts
  // file's first.
  out.accounts = TRY(read_or_recover<std::vector<AccountRecord>>(data_dir / ACCOUNTS_FILE, now,
                                                                 parse_accounts, out.backups));
  out.prefs =
      TRY(read_or_recover<LocalPrefs>(data_dir / PREFS_FILE, now, parse_prefs, out.backups));
  return out;
}

}  // namespace tressavo::core::manager
