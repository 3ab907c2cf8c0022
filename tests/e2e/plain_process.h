// The built vorad with no terminal at all, as a service manager starts it:
// standard input from /dev/null, standard output and standard error into
// pipes the test reads. The environment is the test's with the entries
// given over it: a test gives XDG_CONFIG_HOME and XDG_STATE_HOME in
// directories of its own, so that no run reads the user's config or writes
// the user's state.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/vorad_session.h"

namespace e2e {

class PlainProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=VALUE, over the test's own
    std::filesystem::path directory = {};  // the working directory; empty: the test's
  };

  explicit PlainProcess(const Options& options) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
      for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      static std::string program = VORAD_BINARY;
      argv.push_back(program.data());
      for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~PlainProcess() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  PlainProcess(const PlainProcess&) = delete;
  PlainProcess& operator=(const PlainProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exited_; }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Waits, reading both pipes, until `done` or the time bound; false then.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kDefaultWait) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      Pump(0);
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      Pump(20);
    }
  }
  bool WaitForErr(const std::string& text, std::chrono::milliseconds bound = kDefaultWait) {
    return WaitFor([&] { return err_text_.find(text) != std::string::npos; }, bound);
  }
  // The port its rigctld server took (--rigctld=ADDR:0), as it says on
  // standard error; -1 when it has not said so by the time bound.
  [[nodiscard]] int RigctldPort(std::chrono::milliseconds bound = kDefaultWait) {
    int port = -1;
    WaitFor([&] { return (port = ServingPort(err_text_)) > 0; }, bound);
    return port;
  }
  void Signal(int sig) {
    if (running()) kill(pid_, sig);
  }
  // The wait status once it ended (both pipes read to their end); -1 at the
  // time bound.
  int WaitExit(std::chrono::milliseconds bound = kDefaultWait) {
    const bool ended = WaitFor(
        [&] {
          if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
          return exited_ && out_eof_ && err_eof_;
        },
        bound);
    return ended ? status_ : -1;
  }

 private:
  void Pump(int timeout_ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    ReadFrom(out_, &out_text_, &out_eof_);
    ReadFrom(err_, &err_text_, &err_eof_);
  }
  static void ReadFrom(int fd, std::string* text, bool* eof) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n == 0) *eof = true;
      if (n <= 0) return;
      text->append(buffer, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool out_eof_ = false, err_eof_ = false;
  bool exited_ = false;
  int status_ = 0;
  std::string out_text_, err_text_;
};

}  // namespace e2e
