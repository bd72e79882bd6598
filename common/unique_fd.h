#pragma once

// The one owner of a descriptor (a file, a pipe's end, a socket, a pidfd) for the whole project.

#include <unistd.h>

#include <utility>

namespace tessor {

// Owns a descriptor and closes it when it goes, whichever way the scope ends: no path out needs a
// close of its own. -1 owns nothing. Moving hands the descriptor over; release() gives it up
// without closing it (to a process that keeps it, or to a message that carries it away).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  int release() { return std::exchange(fd_, -1); }
  // Closes what it owns, if anything, and owns `fd` from now on.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }
  // Closes it now, for a caller that must know whether the close failed (a written file whose last
  // bytes the close may fail to write). False too when it owned nothing.
  bool close() {
    const int fd = release();
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace tessor
