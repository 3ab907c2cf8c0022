/*
 * Turns the simulator's command line into options, opens the pseudo-terminal or device it listens
 * on, and feeds the bytes read there to the simulated rig. Parsing and help text share one option
 * table; nothing is printed here, the caller acts on exit_status, out and err. Opening gives
 * either a line ready for reading or null with the reason in error. The session then owns that
 * line and keeps settings_ equal to the last format told to the backend, because the timing of
 * each byte is worked out from it. Pump expects a non-blocking descriptor, which both ways of
 * opening provide.
 */
#include "host/rigsim_tool/rigsim_tool.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/option_table.h"
#include "host/devices/device_lock.h"
#include "rigsim/cat_protocol.h"
#include "host/loop/clock.h"
#include "host/system_text.h"

namespace host {

namespace {

constexpr const char* kProgram = "vorad-rigsim";
constexpr int kUsageError = 2;
constexpr size_t kHelpColumn = 25;

// Takes over the half-filled result and marks it failed. Once exit_status is set the caller prints
// err and ends, so options parsed before the problem have no effect.
ParsedRigsimOptions Failure(ParsedRigsimOptions p, const std::string& message) {
  p.exit_status = kUsageError;
  p.err = std::string(kProgram) + ": " + message + "\nTry '" + kProgram + " --help' for more information.\n";
  return p;
}

using Row = OptionRow<ParsedRigsimOptions>;

// Every option, in the order --help lists them.
constexpr Row kRigsimOptions[] = {
    {.name = "log",
     .take = [](ParsedRigsimOptions& p, const OptionUse&) -> std::string {
       p.options.log = true;
       return {};
     },
     .help = "print one line per event instead of the panel"},
    {.name = "block-timeout",
     .value = OptionValue::Required,
     .value_name = "MS",
     .take = [](ParsedRigsimOptions& p, const OptionUse& use) -> std::string {
       // The row is marked Required, so the parser has already had TakeNextValue succeed before
       // this runs.
       const std::string& value = *use.value;
       int ms = 0;
       const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
       // from_chars stops at the first character that is not part of the number, so the end test
       // is what refuses "100ms". Empty text and a number too big for int come back as an error in
       // ec.
       if (ec != std::errc() || end != value.data() + value.size() || ms < rigsim::kMinBlockTimeoutMs ||
           ms > rigsim::kMaxBlockTimeoutMs)
         return "invalid --block-timeout '" + value + "' (1 to 10000 milliseconds)";
       p.options.block_timeout = static_cast<int64_t>(ms) * kMs;
       return {};
     },
     .help = "drop a partial command block after MS\n"
             "milliseconds of silence (1 to 10000; default 100)"},
    {.name = "help",
     .short_name = 'h',
     .take = [](ParsedRigsimOptions& p, const OptionUse&) -> std::string {
       // Zero still counts as set: the parser and main test whether exit_status holds a value, not
       // what the value is.
       p.exit_status = 0;
       p.out = RigsimUsageText();
       return {};
     },
     .help = "display this help and exit"},
    {.name = "version",
     .take = [](ParsedRigsimOptions& p, const OptionUse&) -> std::string {
       p.exit_status = 0;
       p.out = RigsimVersionText();
       return {};
     },
     .help = "output version information and exit"},
};

// Raw, 4800 baud, 8 data bits, no parity, 2 stop bits, receiver on.
bool SetRigLine(int fd, std::string* error) {
  termios t{};
  // Starts from the current settings so that fields not touched below keep their values.
  if (tcgetattr(fd, &t) != 0) {
    *error = "cannot read the line settings: " + ErrnoText(errno);
    return false;
  }
  // cfmakeraw sets 8 data bits without parity but leaves the stop bits, hardware flow control and
  // speed alone, so those must be set explicitly.
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a cable without carrier detect still works; CREAD
  // turns the receiver on.
  t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  // With VMIN at 0 an idle device could return 0 from read(), which Pump takes for a closed line.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B4800) != 0 || cfsetospeed(&t, B4800) != 0 || tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = "cannot set the line to 4800 8N2: " + ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string RigsimUsageText() {
  return std::string("Usage: ") + kProgram +
         " [OPTION]... [DEVICE]\n"
         "Simulate a Yaesu FT-757GX's CAT port for the vorad console.\n"
         "\n"
         "Without DEVICE a new pseudo-terminal is opened and its path printed; give\n"
         "that path to the console: vorad --com1=PATH.  With DEVICE (a serial port\n"
         "wired to the console's port) that device is set to 4800 baud, 8N2.\n"
         "\n" +
         OptionHelp(std::span<const Row>(kRigsimOptions), kHelpColumn) +
         "\n"
         "Exit status: 1 when the line fails, 2 for a usage error; stopped by a\n"
         "signal (Ctrl-C), it ends with that signal's status.\n";
}

std::string RigsimVersionText() { return std::string(kProgram) + " " VORAD_VERSION "\n"; }

ParsedRigsimOptions ParseRigsimOptions(const std::vector<std::string>& args) {
  ParsedRigsimOptions p;
  bool options_done = false;
  // A flag instead of a test for an empty device name, so that an empty argument also counts as
  // the one DEVICE.
  bool device_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_done && arg == "--") {
      // From here on an argument starting with a dash is taken as the device.
      options_done = true;
    } else if (!options_done && LooksLikeOption(arg)) {
      OptionUse use;
      const Row* row = FindOption(std::span<const Row>(kRigsimOptions), arg, &use);
      // An option that takes no value is refused when one is attached, as in "--log=1".
      if (!row || (row->value == OptionValue::None && use.value))
        return Failure(std::move(p), "unrecognized option '" + arg + "'");
      if (row->value == OptionValue::Required) {
        // The index goes in by address so that a value standing in the next argument can be
        // consumed with its option.
        if (const std::string why = TakeNextValue(*row, args, &i, &use); !why.empty())
          return Failure(std::move(p), why);
      }
      if (const std::string why = row->take(p, use); !why.empty()) return Failure(std::move(p), why);
      if (p.exit_status) return p;  // --help and --version end at once
    } else if (!device_given) {
      p.options.device = arg;
      device_given = true;
    } else {
      return Failure(std::move(p), "only one DEVICE may be given");
    }
  }
  return p;
}

// Translates the line format only; echo, flow control and other termios flags have no effect on
// the result.
pc::LineSettings SettingsFromTermios(const termios& t) {
  struct SpeedEntry {
    speed_t code;
    uint32_t baud;
  };
  static constexpr SpeedEntry kSpeeds[] = {
      {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},     {B200, 200},
      {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},
      {B9600, 9600},   {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
  };
  pc::LineSettings s;
  const speed_t speed = cfgetospeed(&t);
  for (const auto& e : kSpeeds) {
    // The speed codes are opaque constants, hence the table. 4800 baud gives divisor 24; a speed
    // not listed leaves the divisor as LineSettings initialises it.
    if (e.code == speed) s.divisor = static_cast<uint16_t>(pc::uart::kDivisorClockHz / e.baud);
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
  }
  // PARENB is tested first because the other parity flags mean nothing without it. CMSPAR comes
  // before odd and even because it changes PARODD to choose between mark and space.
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

std::unique_ptr<RigsimLine> RigsimLine::OpenPty(std::string* error) {
  std::unique_ptr<RigsimLine> line(new RigsimLine);
  line->fd_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!line->fd_.valid()) {
    *error = "cannot open a pseudo-terminal: " + ErrnoText(errno);
    return nullptr;
  }
  char name[128];
  const int fd = line->fd();
  // The order matters: the slave cannot be opened until it has been unlocked.
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    *error = "cannot set up the pseudo-terminal: " + ErrnoText(errno);
    return nullptr;
  }
  line->path_ = name;
  // Raw at the rig's format from the start, so that a program opening the
  // slave without setting it up still gets the bytes as they are.
  if (!SetRigLine(fd, error)) return nullptr;
  // While this descriptor is open, the console closing its end does not make reads on the master
  // fail, so Pump keeps going between two runs of the console.
  line->slave_hold_.Reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!line->slave_hold_.valid()) {
    *error = "cannot open " + line->path_ + ": " + ErrnoText(errno);
    return nullptr;
  }
  // Pump reads until nothing is left, so a blocking descriptor would hang it there. The other
  // flags are read first and kept.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = "cannot make the pseudo-terminal non-blocking: " + ErrnoText(errno);
    return nullptr;
  }
  return line;
}

// The lock is taken before any setting is changed, so a device already in use is left as it was.
// O_NONBLOCK keeps open() from waiting for a carrier and lets Pump drain the line.
std::unique_ptr<RigsimLine> RigsimLine::OpenDevice(const std::string& path, std::string* error) {
  std::unique_ptr<RigsimLine> line(new RigsimLine);
  line->fd_.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!line->fd_.valid()) {
    *error = "cannot open " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  line->path_ = path;
  // The same lock as the console takes: the exclusive flag below does not
  // keep root out, and a console and the rig on one device would each read
  // the other's bytes.
  if (const auto lock_error = LockDevice(line->fd())) {
    *error = path + ": " + *lock_error;
    return nullptr;
  }
  // A file or pipe has no line settings to set, so this returns early and its bytes are decoded
  // under the session's starting format.
  if (!isatty(line->fd())) {
    line->note_ = path + " is not a terminal; reading its bytes as they come";
    return line;
  }
  if (ioctl(line->fd(), TIOCEXCL) != 0) {
    *error = "cannot open " + path + " exclusively: " + ErrnoText(errno);
    return nullptr;
  }
  if (!SetRigLine(line->fd(), error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  return line;
}

RigsimSession::RigsimSession(std::unique_ptr<RigsimLine> line, int64_t block_timeout)
    : line_(std::move(line)), sim_(block_timeout), settings_(rigsim::kCatLine) {
  // The backend must be told the starting format here, since CheckLine passes on only a format
  // that differs from settings_.
  sim_.LineSettingsChanged(settings_);
}

// Picks up a format change made by the program on the pty's slave side; now only stamps the
// reported event.
void RigsimSession::CheckLine(int64_t now) {
  if (!line_->pty()) return;  // a device keeps the settings we gave it
  termios t{};
  // On failure the last known format stays in force.
  if (tcgetattr(line_->fd(), &t) != 0) return;
  const pc::LineSettings s = SettingsFromTermios(t);
  if (s == settings_) return;
  settings_ = s;
  sim_.LineSettingsChanged(s);
  sim_.model().ReportLine(now, "line " + pc::DescribeLine(s));
}

// Drains the line. The format is checked first, so that the bytes are judged by the settings in
// force when they are read. False means the line is finished, though bytes read before that have
// already gone to the rig.
bool RigsimSession::Pump(int64_t now, std::string* error) {
  CheckLine(now);
  uint8_t buf[256];
  for (;;) {
    const ssize_t n = read(line_->fd(), buf, sizeof buf);
    if (n > 0) {
      // The bytes have all arrived by now; the backend counts a byte's
      // arrival from its start, one character time earlier.
      const int64_t start = now - settings_.CharacterTime();
      // At 4800 8N2 a character is 1 start, 8 data and 2 stop bits, so 11 / 4800 s, about 2.3 ms
      // before now. All bytes of one call share this start time.
      for (ssize_t i = 0; i < n; ++i) sim_.Transmit(buf[i], start);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty line is the normal way out; a return of 0 or another error falls through to the
    // failure below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    *error = line_->path() + ": " + (n == 0 ? std::string("the line has closed") : ErrnoText(errno));
    return false;
  }
}

}  // namespace host
