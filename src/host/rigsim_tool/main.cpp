// vorad-rigsim: the simulated FT-757GX on a pseudo-terminal or a serial
// device, for trying the console without a radio.
//
// Without a device it opens a new pseudo-terminal and prints the path of its
// slave side, to be given to the console (vorad --com1=PATH). Bytes sent in
// any format but 4800 8N2 are reported and not decoded, as a real rig would
// misread them. With a device path it sets that device to 4800 8N2, raw, and
// decodes what arrives.
//
// The display is the rig's panel, redrawn on standard output after every
// change, or with --log one line per event. It waits in ppoll() on the line
// with the next block timeout (and, on a pty, the next look at the line's
// settings) as its deadline; it never spins.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/loop/clock.h"
#include "host/rigsim_tool/rigsim_tool.h"
#include "host/system_text.h"

namespace {

constexpr const char* kProgram = "vorad-rigsim";
constexpr int64_t kLineCheckInterval = 500 * host::kMs;  // how often a quiet pty's settings are read
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;

void OnSignal(int signal) { g_signal = signal; }

int TerminalColumns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

class Display {
 public:
  Display(bool log, const host::RigsimLine& line, int64_t start) : log_(log), line_(line), start_(start) {}

  void Banner() {
    if (!log_) return;
    std::string out = Header() + "\n";
    if (!line_.note().empty()) out += line_.note() + "\n";
    WriteOut(out);
  }

  void Event(const rigsim::Event& e) {
    if (!log_) return;
    const int64_t us = (e.time - start_) / 1000;
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%10lld.%03lld  ", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    WriteOut(stamp + e.Text() + "\n");
  }

  void Panel(const host::SimBackend& sim) {
    if (log_ || sim.PanelVersion() == shown_) return;
    shown_ = sim.PanelVersion();
    std::string out = "\x1b[H\x1b[2J" + Header() + "\n";
    if (!line_.note().empty()) out += line_.note() + "\n";
    out += "\n";
    for (const auto& l : sim.PanelLines(0)) out += l + "\n";
    WriteOut(out);
  }

 private:
  std::string Header() const {
    std::string h = std::string(kProgram) + ": the rig is on " + line_.path();
    if (line_.pty()) h += "; run: vorad --com1=" + line_.path();
    return h;
  }

  bool log_;
  const host::RigsimLine& line_;
  int64_t start_;
  uint64_t shown_ = ~uint64_t{0};
};

int Run(const host::RigsimOptions& options) {
  std::string error;
  auto line = options.device.empty() ? host::RigsimLine::OpenPty(&error)
                                     : host::RigsimLine::OpenDevice(options.device, &error);
  if (!line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  const int64_t start = host::MonotonicNow();
  host::RigsimSession session(std::move(line), options.block_timeout);
  host::SimBackend& sim = session.sim();
  sim.SetPanelWidth(TerminalColumns());
  Display display(options.log, session.line(), start);
  sim.model().SetEventHandler([&display](const rigsim::Event& e) { display.Event(e); });

  // The end signals are blocked except inside ppoll(), so one that comes
  // between the flag test and the wait still ends the wait.
  sigset_t blocked, wait_mask;
  sigemptyset(&blocked);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kEndSignals) {
    sigaddset(&blocked, s);
    sigaction(s, &sa, nullptr);
  }
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  for (int s : kEndSignals) sigdelset(&wait_mask, s);

  display.Banner();
  session.CheckLine(start);
  display.Panel(sim);
  const bool pty = session.line().pty();
  int64_t next_line_check = start + kLineCheckInterval;
  int status = 0;
  while (!g_signal) {
    const int64_t now = host::MonotonicNow();
    int64_t deadline = sim.NextDeadline();
    if (pty && next_line_check < deadline) deadline = next_line_check;
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (deadline != pc::kNever) {
      timeout = host::TimespecOf(deadline - now);
      timeout_ptr = &timeout;
    }
    pollfd pfd{session.line().fd(), POLLIN, 0};
    const int ready = ppoll(&pfd, 1, timeout_ptr, &wait_mask);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: waiting for the line: %s\n", kProgram, host::ErrnoText(errno).c_str());
      status = 1;
      break;
    }
    if (ready > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!session.Pump(host::MonotonicNow(), &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        status = 1;
        break;
      }
    }
    const int64_t after = host::MonotonicNow();
    if (pty && after >= next_line_check) {
      session.CheckLine(after);
      next_line_check = after + kLineCheckInterval;
    }
    sim.model().AdvanceTo(after);
    display.Panel(sim);
  }

  if (!options.log) WriteOut("\n");
  if (g_signal) {
    // End with the signal's own status, as the shell expects.
    const int s = g_signal;
    std::fflush(stdout);
    signal(s, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    raise(s);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const host::ParsedRigsimOptions parsed = host::ParseRigsimOptions(args);
  if (parsed.exit_status) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return *parsed.exit_status;
  }
  return Run(parsed.options);
}
