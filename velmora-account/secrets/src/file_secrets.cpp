/*
 * Keeps secrets as one file per key inside a single folder. Every operation first turns its key
 * into a path through key_path, so a key that is refused there leaves the disk untouched. Writing
 * goes through a ".new" sibling that is synced and then renamed over the real name, so a reader
 * finds either the old value or the complete new one. Reading loads the whole file and accepts it
 * only as valid UTF-8. System call failures come back as AccountError values carrying the errno
 * text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "tressavo/common/result.hpp"
#include "velmora/account/secret_store.hpp"

namespace velmora::account {
namespace {

AccountError errno_error(int err) { return AccountError::secret_store(std::strerror(err)); }

// Decodes each sequence to its code point, because the bit patterns alone would let through
// overlong forms, surrogates and values past 0x10FFFF. For example C3 A4 gives n = 1 and cp = 3,
// then (3 << 6) | 0x24 = 0xE4, which is accepted; C0 80 decodes to 0, below the two-byte minimum
// of 0x80, and is refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is refused here, before the read past it.
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Private folder: created with its parents, then tightened to 0700 even when it existed.
Result<void, AccountError> ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(AccountError::secret_store(ec.message()));
  // create_directories leaves the mode of an existing folder alone and applies the umask to a new
  // one, so the mode is set explicitly. Only the last folder is tightened, not its parents.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno_error(errno));
  return {};
}

// write may take fewer bytes than offered, so the written prefix is dropped and the rest is
// offered again; EINTR just repeats the call.
Result<void, AccountError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Distinct keys must get distinct names: "a:b" becomes "a_b", while "a_b" becomes "a%5Fb". A "%"
// in a key is refused, so no key can spell the escape itself. Refusing "/" and "." keeps the path
// inside the folder and keeps a key from naming another key's ".new" file.
Result<std::filesystem::path, AccountError> FileSecrets::key_path(std::string_view key) const {
  if (key.empty() || key.size() > 128) {
    return std::unexpected(AccountError::secret_store("illegal secret key"));
  }
  std::string name;
  name.reserve(key.size() + 8);
  for (char c : key) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (plain) {
      name.push_back(c);
    } else if (c == ':') {
      name.push_back('_');
    } else if (c == '_') {
      name.append("%5F");
    } else {
      return std::unexpected(AccountError::secret_store("illegal secret key"));
    }
  }
  return folder_ / name;
}

Result<std::optional<Secret>, AccountError> FileSecrets::get(std::string_view key) {
  auto path = TRY(key_path(key));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file, or a missing folder, means nothing is stored and is not an error.
    if (errno == ENOENT) return std::optional<Secret>();
    return std::unexpected(errno_error(errno));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_error(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(text)) {
    return std::unexpected(AccountError::secret_store("stream did not contain valid UTF-8"));
  }
  return std::optional<Secret>(Secret(std::move(text)));
}

Result<void, AccountError> FileSecrets::set(std::string_view key, const Secret& value) {
  auto path = TRY(key_path(key));
  TRY_VOID(ensure_folder(folder_));
  // The temporary file sits in the same folder because rename replaces atomically only within one
  // file system.
  std::filesystem::path temp = path;
  temp += ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_error(errno));
  // Takes err by value, so the caller's errno is read before close and unlink can change it.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(errno_error(err));
  };
  // A ".new" file left by an earlier run may have had other permissions.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  if (auto written = write_all(fd, value.expose()); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // The descriptor is given up even when close fails, so this branch must not use fail, which
  // would close it again.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_error(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_error(err));
  }
  // The rename itself is durable only once the folder is synced.
  const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void, AccountError> FileSecrets::remove(std::string_view key) {
  auto path = TRY(key_path(key));
  // Deleting a key that has no file counts as success.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_error(errno));
  return {};
}

}  // namespace velmora::account
