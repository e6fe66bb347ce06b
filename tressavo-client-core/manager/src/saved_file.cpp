#include "tressavo/core/manager/saved_file.hpp"
#include "tressavo/common/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace tressavo::core::manager {

namespace fs = std::filesystem;
using model::CoreError;

namespace {

std::unexpected<CoreError> os_error(int err) {
  return std::unexpected(CoreError::store(std::generic_category().message(err)));
}

}  // namespace

fs::path temporary_path_for(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("json.new");
  return p;
}

common::Result<void, CoreError> write_file_atomically(const fs::path& target,
                                                      std::string_view bytes, bool* replaced) {
  if (replaced) *replaced = false;
  const fs::path temp = temporary_path_for(target);
  {
    common::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return os_error(errno);
    // A temporary file left by an older program may carry wider permissions.
    if (::fchmod(fd.get(), 0600) != 0) return os_error(errno);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Without this a crash after the rename can leave an empty target.
    if (::fsync(fd.get()) != 0) return os_error(errno);
    if (fd.close() != 0) return os_error(errno);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return os_error(errno);
  if (replaced) *replaced = true;
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  common::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return os_error(errno);
  if (::fsync(dfd.get()) != 0) return os_error(errno);
  return {};
}

common::Result<void, CoreError> ensure_private_dir(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return os_error(ec ? ec.value() : ENOTDIR);
  return {};
}

common::Result<void, CoreError> SavedFile::write(std::uint64_t generation, std::string bytes) {
  std::unique_lock lock(mutex_);
  if (generation > waiting_generation_ && generation > written_) {
    waiting_generation_ = generation;
    waiting_ = std::move(bytes);
  }
  // Until this snapshot's fate is known, or it is this saver's turn to write.
  for (;;) {
    if (written_ >= generation) return {};
    if (tried_ >= generation) return std::unexpected(*failure_);
    if (!writing_) break;
    turn_.wait(lock);
  }
  // The newest snapshot left is at least as new as this saver's own.
  writing_ = true;
  const std::uint64_t taken = waiting_generation_;
  const std::string snapshot = std::exchange(waiting_, std::string());
  lock.unlock();
  bool replaced = false;
  auto r = write_file_atomically(target_, snapshot, &replaced);
  lock.lock();
  writing_ = false;
  // Once this snapshot is in place, no older one may replace it, even if the sync after failed.
  if (replaced) written_ = std::max(written_, taken);
  tried_ = std::max(tried_, taken);
  if (r)
    failure_.reset();
  else
    failure_ = r.error();
  turn_.notify_all();
  return r;
}

}  // namespace tressavo::core::manager
