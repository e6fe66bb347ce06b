/*
 * Replaces a file by filling a temporary one in the same folder and renaming it over the target,
 * so a reader finds either the old or the new content. The order is create, then write as often as
 * needed, then commit. The object owns the descriptor and the temporary file, and destroying it
 * before a commit removes both.
 */
#include "tressavo/core/manager/replacing_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tressavo::core::manager {

namespace {

std::string system_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

common::Result<ReplacingFile, std::string> ReplacingFile::create(
    const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  // A bare name such as "a.json" has an empty parent path and is refused.
  if (folder.empty() || !target.has_filename())
    return std::unexpected(std::string("missing parent directory"));
  // mkstemp opens with O_EXCL and mode 0600: it never takes over an existing file.
  std::string name = (folder / ".tmpXXXXXX").string();
  // The call overwrites the X characters in name with the chosen suffix, so name holds the real
  // path afterwards.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text("cannot create a temporary file", errno));
  return ReplacingFile(target, std::filesystem::path(name), fd);
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_) {
  // A moved-from path has an unspecified value; clearing it keeps the other object's destructor
  // from unlinking the file now owned here.
  other.temporary_.clear();
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  // A descriptor of -1 and an empty path mark what is already released, so repeated calls do
  // nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

common::Result<void, std::string> ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::string("the file is closed"));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text("write failed", errno));
    }
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

common::Result<void, std::string> ReplacingFile::commit() {
  if (fd_ < 0) return std::unexpected(std::string("the file is closed"));
  auto fail = [this](const char* what, int error) {
    discard();
    return std::unexpected(system_text(what, error));
  };
  // The data is flushed before the rename, or a crash could leave the target's name on incomplete
  // content.
  if (::fsync(fd_) != 0) return fail("flush failed", errno);
  // fd_ becomes -1 before the result is known, so discard does not close the same descriptor
  // twice.
  if (::close(std::exchange(fd_, -1)) != 0) return fail("close failed", errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("rename failed", errno);
  // The temporary name is gone after the rename, so the destructor has nothing to unlink.
  temporary_.clear();
  // The rename is only durable once the folder is flushed; the target is already in place.
  const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(system_text("folder flush failed", errno));
  const int synced = ::fsync(dir);
  // Saved at once, because close may overwrite errno.
  const int error = errno;
  ::close(dir);
  if (synced != 0) return std::unexpected(system_text("folder flush failed", error));
  return {};
}

common::Result<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                        std::string_view bytes) {
  auto file = TRY(ReplacingFile::create(target));
  TRY_VOID(file.write(bytes));
  return file.commit();
}

}  // namespace tressavo::core::manager
