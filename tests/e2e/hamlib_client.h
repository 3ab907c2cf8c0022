// Real Hamlib clients against the built vorad: Hamlib's rigctl (model 2,
// NET rigctl) and python3-hamlib, each run as a process of its own with a
// deadline, its standard output and error captured, while the test keeps
// vorad's screen and the rig's end of COM1 read. A test checks that the
// client is installed first and skips when it is not: they come from
// Debian's libhamlib-utils and python3-hamlib, which a build machine need
// not have.
//
// The python3-hamlib client is bench/hamlib_clients_wsjtx.py, the calls
// WSJT-X makes, one step per argument and one line of results per step, so
// the benchmark and the tests drive the same sequence.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "e2e/vorad_session.h"

extern char** environ;

namespace e2e {

inline constexpr const char* kSystemPython = "/usr/bin/python3";

// The script is kept beside the benchmark that also runs it.
inline std::filesystem::path WsjtxScript() {
  return std::filesystem::path(VORAD_EXAMPLES).parent_path() / "bench" / "hamlib_clients_wsjtx.py";
}

inline bool HaveRigctl() { return std::system("rigctl --version >/dev/null 2>&1") == 0; }
inline bool HaveRigctld() { return std::system("rigctld --version >/dev/null 2>&1") == 0; }
inline bool HavePythonHamlib() {
  const std::string probe = std::string(kSystemPython) + " -c 'import Hamlib' >/dev/null 2>&1";
  return std::filesystem::exists(WsjtxScript()) && std::system(probe.c_str()) == 0;
}

struct ClientRun {
  bool finished = false;  // false: killed at the deadline, or never started
  int status = -1;        // the wait status once finished
  std::string output;     // standard output and error, interleaved
  bool ok() const { return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// One client process: standard input empty, standard output and error
// into one pipe that the test reads as it goes, so the client never waits
// on a full pipe.
class ClientProcess {
 public:
  explicit ClientProcess(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      run_.output = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      pid_ = -1;
      run_.output = argv[0] + ": " + std::strerror(spawned);
      return;
    }
    out_ = out[0];
    if (fcntl(out_, F_SETFL, O_NONBLOCK) != 0) run_.output = std::string("fcntl: ") + std::strerror(errno);
  }
  ~ClientProcess() {
    if (pid_ > 0 && !run_.finished) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &run_.status, 0);
    }
    if (out_ >= 0) close(out_);
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // Takes in what it wrote; true once it has ended (or never started).
  bool Done() {
    Take();
    if (pid_ <= 0 || run_.finished) return true;
    if (open_) return false;
    run_.finished = waitpid(pid_, &run_.status, WNOHANG) == pid_;
    return run_.finished;
  }
  // What it did; one still running is killed first.
  ClientRun Result() {
    if (pid_ > 0 && !Done()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &run_.status, 0);
      pid_ = -1;
    }
    Take();
    return run_;
  }

 private:
  void Take() {
    if (out_ < 0) return;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n > 0) {
        run_.output.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) open_ = false;
      return;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool open_ = true;
  ClientRun run_;
};

// Runs the clients all at once, until each has ended or `bound` passes
// (the rest are then killed). Meanwhile vorad's screen is read and, with
// `rig`, what reaches the rig is taken in, so neither side ever waits on
// the test.
inline std::vector<ClientRun> RunClients(VoradSession& s, RigPty* rig, const std::vector<std::vector<std::string>>& argvs,
                                         std::chrono::milliseconds bound = kDefaultWait) {
  std::vector<std::unique_ptr<ClientProcess>> clients;
  for (const auto& argv : argvs) clients.push_back(std::make_unique<ClientProcess>(argv));
  s.WaitFor(
      [&] {
        if (rig) rig->Drain();
        bool all = true;
        for (auto& c : clients) all = c->Done() && all;
        return all;
      },
      bound);
  std::vector<ClientRun> runs;
  for (auto& c : clients) runs.push_back(c->Result());
  return runs;
}

inline ClientRun RunClient(VoradSession& s, RigPty* rig, const std::vector<std::string>& argv,
                           std::chrono::milliseconds bound = kDefaultWait) {
  return RunClients(s, rig, {argv}, bound).front();
}

// rigctl -m 2 -r 127.0.0.1:PORT COMMAND...: the arguments.
inline std::vector<std::string> RigctlArgs(int port, const std::vector<std::string>& commands) {
  std::vector<std::string> argv = {"rigctl", "-m", "2", "-r", "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return argv;
}

// rigctl -m 2 -r 127.0.0.1:PORT COMMAND...
inline ClientRun RunRigctl(VoradSession& s, RigPty* rig, int port, const std::vector<std::string>& commands,
                           std::chrono::milliseconds bound = kDefaultWait) {
  return RunClient(s, rig, RigctlArgs(port, commands), bound);
}

// bench/hamlib_clients_wsjtx.py PORT STEP...: one line per step, e.g.
// "poll vfo=VFOA freq=14074000 mode=-11 ptt=-11 ms=0.8".
inline ClientRun RunWsjtxCalls(VoradSession& s, RigPty* rig, int port, const std::vector<std::string>& steps,
                               std::chrono::milliseconds bound = kDefaultWait) {
  std::vector<std::string> argv = {kSystemPython, WsjtxScript().string(), std::to_string(port)};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return RunClient(s, rig, argv, bound);
}

// The output without the script's timings (" ms=..." at each line's end),
// for comparing whole lines.
inline std::string WithoutTimes(const std::string& output) {
  std::string out;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    const size_t ms = line.rfind(" ms=");
    if (ms != std::string::npos) line.erase(ms);
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// Waits until something accepts connections on 127.0.0.1:port (a rigctld
// that has just been started).
inline bool WaitForServer(VoradSession& s, int port, std::chrono::milliseconds bound = kDefaultWait) {
  return s.WaitFor([&] { return RigctldClient(port).connected(); }, bound);
}

// Hamlib's rigctld as a process of the test's: model 2 in front of vorad
// (stations chain servers), or any other model on a device.
class HamlibRigctld {
 public:
  explicit HamlibRigctld(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"rigctld"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c;
    for (const std::string& a : argv) c.push_back(const_cast<char*>(a.c_str()));
    c.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "rigctld", &actions, nullptr, c.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HamlibRigctld() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  HamlibRigctld(const HamlibRigctld&) = delete;
  HamlibRigctld& operator=(const HamlibRigctld&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace e2e
