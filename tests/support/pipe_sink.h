// A pipe that collects what a terminal renderer writes, for counting the
// bytes a screen update costs. Its buffer is made large enough for several
// full screens, so a renderer never blocks on it and nothing needs a thread:
// after the renderer returns, everything it wrote is in the pipe. Given a
// small capacity instead, it stands for a terminal that stops reading.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

class PipeSink {
 public:
  static constexpr int kCapacity = 1 << 20;

  explicit PipeSink(int capacity = kCapacity) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    fcntl(write_fd_, F_SETPIPE_SZ, capacity);
    fcntl(read_fd_, F_SETFL, O_NONBLOCK);
    out_ = fdopen(dup(write_fd_), "w");
    in_ = fopen("/dev/null", "r");
  }
  ~PipeSink() {
    if (out_) fclose(out_);
    if (in_) fclose(in_);
    if (write_fd_ >= 0) close(write_fd_);
    if (read_fd_ >= 0) close(read_fd_);
  }
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;

  bool ok() const { return out_ && in_; }
  FILE* out() const { return out_; }
  FILE* in() const { return in_; }
  int fd() const { return write_fd_; }

  // Everything written since the last call.
  std::string Take() {
    fflush(out_);
    std::string s;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      s.append(buffer, static_cast<size_t>(n));
    }
    return s;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

}  // namespace testsupport
