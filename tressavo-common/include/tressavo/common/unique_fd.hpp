#pragma once
// A file descriptor owned by one object and closed when it goes, for the few places that write
// files with the POSIX calls (fsync and rename need the descriptor itself).

#include <unistd.h>

#include <utility>

namespace tressavo::common {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now so that a failing close (a delayed write error) is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace tressavo::common
