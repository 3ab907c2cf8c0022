// vorad-rigsim: the simulated FT-757GX on a pseudo-terminal or a serial
// device, for trying the console without a radio.
//
// Without a device it opens a new pseudo-terminal and prints the path of its
// slave side, to be given to the console (vorad --com1=PATH). The simulator
// holds the slave open itself as well, so that the pty does not hang up
// between two runs of the console. A pty carries no real speed, but its
// termios still says what the console asked for: the simulator reads it
// before each batch of bytes, and every so often for the display, and bytes
// sent in any format but 4800 8N2 are reported and not decoded, as a real rig
// would misread them. With a device path it sets that device to 4800 8N2,
// raw, and decodes what arrives.
//
// The display is the rig's panel, redrawn on standard output after every
// change, or with --log one line per event. It waits in ppoll() on the line
// with the next block timeout as its deadline; it never spins.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/sim_backend.h"
#include "rigsim/ft757_model.h"

namespace {

constexpr const char* kProgram = "vorad-rigsim";
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kLineCheckInterval = 500 * kMs;
constexpr int kMaxBlockTimeoutMs = 60'000;

volatile sig_atomic_t g_signal = 0;

void OnSignal(int signal) { g_signal = signal; }

int64_t MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string ErrnoText() { return std::strerror(errno); }

struct Options {
  bool log = false;
  int64_t block_timeout = rigsim::kDefaultBlockTimeout;
  std::string device;  // empty: a new pty
};

std::string UsageText() {
  return std::string("Usage: ") + kProgram +
         " [OPTION]... [DEVICE]\n"
         "Simulate a Yaesu FT-757GX's CAT port for the vorad console.\n"
         "\n"
         "Without DEVICE a new pseudo-terminal is opened and its path printed; give\n"
         "that path to the console: vorad --com1=PATH.  With DEVICE (a serial port\n"
         "wired to the console's port) that device is set to 4800 baud, 8N2.\n"
         "\n"
         "  --log                  print one line per event instead of the panel\n"
         "  --block-timeout=MS     drop a partial command block after MS\n"
         "                         milliseconds of silence (1 to 60000; default 100)\n"
         "  --help                 display this help and exit\n"
         "  --version              output version information and exit\n"
         "\n"
         "Exit status: 1 when the line fails, 2 for a usage error; stopped by a\n"
         "signal (Ctrl-C), it ends with that signal's status.\n";
}

std::string VersionText() {
  return std::string(kProgram) + " " VORAD_VERSION "\n";
}

// Parses the command line; on a problem or for --help/--version returns the
// exit status after printing what is due.
std::optional<int> ParseArgs(int argc, char** argv, Options* options) {
  auto usage_error = [](const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
                 kProgram);
    return 2;
  };
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--help") {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    } else if (!options_done && arg == "--version") {
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    } else if (!options_done && arg == "--log") {
      options->log = true;
    } else if (!options_done && (arg == "--block-timeout" || arg.starts_with("--block-timeout="))) {
      std::string_view value;
      if (arg == "--block-timeout") {
        if (i + 1 >= argc) return usage_error("option '--block-timeout' requires an argument");
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--block-timeout="));
      }
      int ms = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec != std::errc() || end != value.data() + value.size() || ms < 1 || ms > kMaxBlockTimeoutMs)
        return usage_error("invalid --block-timeout '" + std::string(value) + "' (1 to 60000 milliseconds)");
      options->block_timeout = static_cast<int64_t>(ms) * kMs;
    } else if (!options_done && arg.starts_with("-") && arg != "-") {
      return usage_error("unrecognized option '" + std::string(arg) + "'");
    } else if (options->device.empty()) {
      options->device = std::string(arg);
    } else {
      return usage_error("only one DEVICE may be given");
    }
  }
  return std::nullopt;
}

// What a termios says about the line, in the modelled UART's terms.
pc::LineSettings SettingsFromTermios(const termios& t) {
  struct SpeedEntry {
    speed_t code;
    uint32_t baud;
  };
  static constexpr SpeedEntry kSpeeds[] = {
      {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},       {B150, 150},
      {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
      {B57600, 57600}, {B115200, 115200},
  };
  pc::LineSettings s;
  const speed_t speed = cfgetospeed(&t);
  for (const auto& e : kSpeeds) {
    if (e.code == speed) s.divisor = static_cast<uint16_t>(pc::uart::kDivisorClockHz / e.baud);
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    s.parity = 'N';
#ifdef CMSPAR
  else if (t.c_cflag & CMSPAR)
    s.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
#endif
  else
    s.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
  s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return s;
}

// Raw, 4800 baud, 8 data bits, no parity, 2 stop bits, receiver on.
bool SetRigLine(int fd, std::string* error) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    *error = "cannot read the line settings: " + ErrnoText();
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B4800) != 0 || cfsetospeed(&t, B4800) != 0 || tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = "cannot set the line to 4800 8N2: " + ErrnoText();
    return false;
  }
  return true;
}

struct Line {
  int fd = -1;          // where the console's bytes arrive
  int slave_hold = -1;  // the pty's slave, held open (pty only)
  bool pty = false;
  std::string path;     // what to give the console
};

bool OpenPty(Line* line, std::string* error) {
  line->fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->fd < 0) {
    *error = "cannot open a pseudo-terminal: " + ErrnoText();
    return false;
  }
  char name[128];
  if (grantpt(line->fd) != 0 || unlockpt(line->fd) != 0 || ptsname_r(line->fd, name, sizeof name) != 0) {
    *error = "cannot set up the pseudo-terminal: " + ErrnoText();
    return false;
  }
  line->path = name;
  line->pty = true;
  // The master's termios is the slave's: start raw at the rig's format, so
  // a program that opens the slave without setting it up still gets the
  // bytes as they are.
  if (!SetRigLine(line->fd, error)) return false;
  line->slave_hold = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave_hold < 0) {
    *error = "cannot open " + line->path + ": " + ErrnoText();
    return false;
  }
  const int flags = fcntl(line->fd, F_GETFL);
  if (flags < 0 || fcntl(line->fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = "cannot make the pseudo-terminal non-blocking: " + ErrnoText();
    return false;
  }
  return true;
}

bool OpenDevice(const std::string& path, Line* line, std::string* error, std::string* note) {
  line->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->fd < 0) {
    *error = "cannot open " + path + ": " + ErrnoText();
    return false;
  }
  line->path = path;
  if (!isatty(line->fd)) {
    *note = path + " is not a terminal; reading its bytes as they come";
    return true;
  }
  if (ioctl(line->fd, TIOCEXCL) != 0) {
    *error = "cannot open " + path + " exclusively: " + ErrnoText();
    return false;
  }
  if (!SetRigLine(line->fd, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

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
  Display(const Options& options, const Line& line, int64_t start) : options_(options), line_(line), start_(start) {}

  void Banner() {
    if (options_.log) WriteOut(Header() + "\n");
  }

  void Event(const rigsim::Event& e) {
    if (!options_.log) return;
    const int64_t us = (e.time - start_) / 1000;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%10lld.%03lld  ", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    WriteOut(stamp + e.Text() + "\n");
  }

  void Panel(const host::SimBackend& sim, const std::string& note) {
    if (options_.log || sim.PanelVersion() == shown_) return;
    shown_ = sim.PanelVersion();
    std::string out = "\x1b[H\x1b[2J" + Header() + "\n";
    if (!note.empty()) out += note + "\n";
    out += "\n";
    for (const auto& l : sim.PanelLines()) out += l + "\n";
    WriteOut(out);
  }

 private:
  std::string Header() const {
    if (line_.pty) return std::string(kProgram) + ": the rig is on " + line_.path + "; run: vorad --com1=" + line_.path;
    return std::string(kProgram) + ": the rig is on " + line_.path;
  }

  const Options& options_;
  const Line& line_;
  int64_t start_;
  uint64_t shown_ = ~uint64_t{0};
};

int Run(const Options& options) {
  Line line;
  std::string error, note;
  const bool opened = options.device.empty() ? OpenPty(&line, &error) : OpenDevice(options.device, &line, &error, &note);
  if (!opened) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    if (line.fd >= 0) close(line.fd);
    return 1;
  }

  const int64_t start = MonotonicNow();
  host::SimBackend sim(options.block_timeout);
  sim.SetPanelWidth(TerminalColumns());
  Display display(options, line, start);
  sim.model().SetEventHandler([&display](const rigsim::Event& e) { display.Event(e); });

  // The line as the far end set it: the pty's termios, or ours on a device.
  pc::LineSettings rig_line;
  rig_line.divisor = 24;
  rig_line.stop_bits = 2;
  sim.LineSettingsChanged(rig_line);
  auto check_line = [&] {
    if (!line.pty) return;
    termios t{};
    if (tcgetattr(line.fd, &t) == 0) {
      const pc::LineSettings s = SettingsFromTermios(t);
      if (!(s == rig_line)) {
        rig_line = s;
        sim.LineSettingsChanged(s);
        if (options.log) display.Event({MonotonicNow(), rigsim::EventKind::Line, {}, "line " + host::SimBackend::DescribeLine(s)});
      }
    }
  };

  sigset_t blocked, wait_mask;
  sigemptyset(&blocked);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait_mask, s);

  display.Banner();
  check_line();
  display.Panel(sim, note);
  int64_t next_line_check = start + kLineCheckInterval;
  int status = 0;
  while (!g_signal) {
    const int64_t now = MonotonicNow();
    int64_t deadline = sim.NextDeadline();
    if (line.pty && next_line_check < deadline) deadline = next_line_check;
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (deadline != pc::kNever) {
      const int64_t wait = deadline > now ? deadline - now : 0;
      timeout.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait % 1'000'000'000);
      timeout_ptr = &timeout;
    }
    pollfd pfd{line.fd, POLLIN, 0};
    const int ready = ppoll(&pfd, 1, timeout_ptr, &wait_mask);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "%s: waiting for the line: %s\n", kProgram, ErrnoText().c_str());
      status = 1;
      break;
    }
    if (ready > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
      check_line();
      uint8_t buf[256];
      const ssize_t n = read(line.fd, buf, sizeof buf);
      const int64_t arrived = MonotonicNow();
      if (n > 0) {
        // The bytes have arrived whole by now; the backend adds the
        // character time to a byte's start, so start them that much earlier.
        const int64_t start_time = arrived - host::SimBackend::CharacterTime(rig_line);
        for (ssize_t i = 0; i < n; ++i) sim.Transmit(buf[i], start_time);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, line.path.c_str(),
                     n == 0 ? "the line has closed" : ErrnoText().c_str());
        status = 1;
        break;
      }
    }
    const int64_t after = MonotonicNow();
    if (line.pty && after >= next_line_check) {
      check_line();
      next_line_check = after + kLineCheckInterval;
    }
    sim.model().AdvanceTo(after);
    display.Panel(sim, note);
  }

  close(line.fd);
  if (line.slave_hold >= 0) close(line.slave_hold);
  if (!options.log) WriteOut("\n");
  if (g_signal) {
    // End with the signal's own status, as the shell expects.
    const int s = g_signal;
    signal(s, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    raise(s);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const auto status = ParseArgs(argc, argv, &options)) return *status;
  return Run(options);
}
