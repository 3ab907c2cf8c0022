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

// Runs argv with standard input empty, until it ends or `bound` passes
// (then it is killed). Meanwhile vorad's screen is read and, with `rig`,
// what reaches the rig is taken in, so neither side ever waits on the test.
inline ClientRun RunClient(VoradSession& s, RigPty* rig, const std::vector<std::string>& argv,
                           std::chrono::milliseconds bound = kDefaultWait) {
  ClientRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.output = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    run.output = argv[0] + ": " + std::strerror(spawned);
    return run;
  }
  if (fcntl(out[0], F_SETFL, O_NONBLOCK) != 0) {
    run.output = std::string("fcntl: ") + std::strerror(errno);
  }
  bool open = true;
  auto take = [&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        run.output.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) open = false;
      return;
    }
  };
  run.finished = s.WaitFor(
      [&] {
        take();
        if (rig) rig->Drain();
        if (open) return false;
        return waitpid(pid, &run.status, WNOHANG) == pid;
      },
      bound);
  if (!run.finished) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  take();
  close(out[0]);
  return run;
}

// rigctl -m 2 -r 127.0.0.1:PORT COMMAND...
inline ClientRun RunRigctl(VoradSession& s, RigPty* rig, int port, const std::vector<std::string>& commands,
                           std::chrono::milliseconds bound = kDefaultWait) {
  std::vector<std::string> argv = {"rigctl", "-m", "2", "-r", "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return RunClient(s, rig, argv, bound);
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
