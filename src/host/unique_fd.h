// A file descriptor with one owner, which closes it: a socket, a pty or a
// device is closed on every way out of the code that opened it, and nobody
// closes one by hand.
//
// close() is not retried: on Linux the descriptor is gone whatever it
// returns, and a retry after EINTR could close a descriptor opened meanwhile
// by someone else. Its result is looked at only where a close can report
// lost data (a file written): the owner closes with Close() and checks.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace host {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes it now: 0, or the errno of a failed close (EBADF when none was
  // held). It is gone either way.
  int Close() {
    const int fd = Release();
    if (fd < 0) return EBADF;
    return ::close(fd) == 0 ? 0 : errno;
  }
  // Closes the one held, if any, and holds `fd`.
  void Reset(int fd = -1) {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace host
