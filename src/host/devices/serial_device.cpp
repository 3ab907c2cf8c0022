#include "host/devices/serial_device.h"

#include "host/devices/device_hints.h"
#include "host/devices/device_lock.h"
#include "host/loop/clock.h"
#include "host/system_text.h"
#include "rigsim/cat_protocol.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace host {

namespace {

constexpr size_t kReadChunk = 256;

// The speeds a tty can be set to, and their constants.
struct Speed {
  long baud;
  speed_t constant;
};
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The tty speed nearest to the UART's: divisors that give no standard rate
// (16 gives 7200) get the closest one the device can do.
speed_t SpeedFor(double baud) {
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds)
    if (std::fabs(static_cast<double>(s.baud) - baud) < std::fabs(static_cast<double>(best->baud) - baud))
      best = &s;
  return best->constant;
}

tcflag_t CharacterSize(int data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// Errors that mean the device itself is gone, not that a request failed.
bool DeviceGone(int err) { return err == EIO || err == ENXIO || err == EBADF || err == ENODEV; }

// An ioctl the device does not have (a pty has no modem lines).
bool NotSupported(int err) { return err == ENOTTY || err == EINVAL || err == ENOTSUP; }

std::string Bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string NameOfUser(uid_t uid) {
  const struct passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

std::string NameOfGroup(gid_t gid) {
  const struct group* g = ::getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

// Whether this process has the group now, as its own or a supplementary one.
bool ProcessHasGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the account is a member of the group in the group database: it
// joined, though this session may not have the group yet.
bool AccountInGroup(uid_t uid, gid_t gid) {
  const struct passwd* pw = ::getpwuid(uid);
  if (!pw) return false;
  if (pw->pw_gid == gid) return true;
  const std::string user = pw->pw_name;
  const struct group* g = ::getgrgid(gid);
  if (!g) return false;
  for (char** member = g->gr_mem; member && *member; ++member)
    if (user == *member) return true;
  return false;
}

std::string ModeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

// The advice for the device at `path`, from what stat() says of it.
std::string AccessAdviceFor(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  DeviceAccess access;
  access.path = path;
  access.mode = st.st_mode & 0777u;
  access.owner = NameOfUser(st.st_uid);
  access.group = NameOfGroup(st.st_gid);
  access.owner_is_root = st.st_uid == 0;
  access.group_is_root = st.st_gid == 0;
  access.is_owner = ::geteuid() == st.st_uid;
  access.in_group = ProcessHasGroup(st.st_gid);
  access.group_listed = AccountInGroup(::geteuid(), st.st_gid);
  return AccessAdvice(access);
}

}  // namespace

std::string AccessAdvice(const DeviceAccess& a) {
  constexpr unsigned kOwnerReadWrite = 0600, kGroupReadWrite = 0060, kOtherReadWrite = 0006;
  const std::string mode = " (mode " + ModeText(a.mode) + ", owner " + a.owner + ", group " + a.group + ")";
  if (a.is_owner) {
    if ((a.mode & kOwnerReadWrite) == kOwnerReadWrite) return {};
    return "; the device's mode does not let even its owner read and write it" + mode +
           " (for instance: chmod u+rw " + a.path + ")";
  }
  const bool group_may = (a.mode & kGroupReadWrite) == kGroupReadWrite;
  // The permissions that apply would let us in: something else refuses (an
  // access list, a security module), and the mode is no help.
  if (a.in_group ? group_may : (a.mode & kOtherReadWrite) == kOtherReadWrite) return {};
  if (group_may && !a.group_is_root) {
    if (a.group_listed)
      return "; you are in the group '" + a.group + "' that owns the device, but this session is not yet: log in "
             "again (or start a shell with: newgrp " + a.group + ")";
    return "; to use it you must be in the group '" + a.group + "' that owns the device (for instance: sudo usermod "
           "-aG " + a.group + " $USER, then log in again)";
  }
  // Nothing a user should join would help: the device is its owner's.
  std::string advice = "; only its owner '" + a.owner + "'" + (group_may ? " and the group '" + a.group + "'" : "") +
                       " may use the device" + mode;
  const std::string run_as = a.owner_is_root ? "" : ", or run vorad as '" + a.owner + "'";
  const bool udev_device = a.path.rfind("/dev/", 0) == 0 && a.path.rfind("/dev/pts/", 0) != 0;
  if (udev_device) {
    const std::string kernel_name = a.path.substr(a.path.rfind('/') + 1);
    advice += ": ask the administrator to give it to a group of yours with mode 0660, for instance with a udev rule "
              "such as KERNEL==\"" + kernel_name + "\", GROUP=\"dialout\", MODE=\"0660\" (then join that "
              "group)" + run_as;
  } else {
    advice += ": ask " + (a.owner_is_root ? std::string("the administrator") : "its owner") + " to give you access" +
              run_as;
  }
  return advice;
}

SerialDevice::SerialDevice(std::string com_name, std::string path)
    : com_name_(std::move(com_name)), path_(std::move(path)) {}

SerialDevice::~SerialDevice() { CloseFd(); }

void SerialDevice::CloseFd() {
  if (!fd_.valid()) return;
  // The exclusive mode belongs to the terminal, not to the descriptor: left
  // on, a pty that outlives us refuses everyone but root. A device that is
  // already gone fails the request, harmlessly.
  ::ioctl(fd_.get(), TIOCNXCL);
  fd_.Reset();
}

bool SerialDevice::Open() {
  if (const size_t held = held_.waiting().size()) {
    notes_.Add("opened again with " + Bytes(held) + " not yet sent");
    held_.Forget();
  }
  CloseFd();
  lost_ = false;
  retry_at_ = pc::kNever;
  if (const auto error = OpenDevice()) {
    open_error_ = *error;
    return false;
  }
  open_error_.clear();
  return true;
}

std::optional<std::string> SerialDevice::OpenDevice() {
  UniqueFd fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    if (err == EBUSY) return BusyDeviceText(path_);
    if (err == EACCES || err == EPERM) return ErrnoText(err) + AccessAdviceFor(path_);
    return ErrnoText(err);
  }
  if (auto error = LockDevice(fd.get())) return error;
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) return "not a serial device (" + ErrnoText(errno) + ")";
  if (NoUartBehind(fd.get()))
    notes_.Add("no UART behind this port: the kernel found no serial hardware there, so nothing sent reaches a rig; " +
               SerialDevicesNote());
  // Other programs that open the device now get EBUSY.
  if (::ioctl(fd.get(), TIOCEXCL) != 0)
    return "cannot take the device for this program alone: " + ErrnoText(errno);
  fd_ = std::move(fd);
  ++generation_;
  modem_lines_supported_ = true;
  outq_supported_ = true;
  lsr_supported_ = true;
  if (const auto error = Configure()) {
    CloseFd();
    return *error;
  }
  // Whatever was waiting from before is not for us.
  ::tcflush(fd_.get(), TCIFLUSH);
  if (have_control_) ApplyModemControl();
  return std::nullopt;
}

std::optional<std::string> SerialDevice::Configure(int* error_number) {
  auto fail = [error_number](const std::string& what, int err) {
    if (error_number) *error_number = err;
    return std::optional<std::string>(err ? what + ": " + ErrnoText(err) : what);
  };
  termios tio{};
  if (::tcgetattr(fd_.get(), &tio) != 0) return fail("cannot read the line settings", errno);
  ::cfmakeraw(&tio);
  tio.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY | INPCK));
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= static_cast<tcflag_t>(~CRTSCTS);
  // At least one byte per read: a read that returns 0 then means a hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (settings_) {
    const pc::LineSettings& s = *settings_;
    tio.c_cflag &= static_cast<tcflag_t>(~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR));
    tio.c_cflag |= CharacterSize(s.data_bits);
    if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
    switch (s.parity) {
      case 'O': tio.c_cflag |= PARENB | PARODD; break;
      case 'E': tio.c_cflag |= PARENB; break;
      case 'M': tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (s.divisor != 0) {
      const speed_t speed = SpeedFor(s.Baud());
      if (::cfsetospeed(&tio, speed) != 0 || ::cfsetispeed(&tio, speed) != 0)
        return fail("cannot set the speed", errno);
    }
  }
  if (::tcsetattr(fd_.get(), TCSANOW, &tio) != 0) return fail("cannot set the line", errno);
  // tcsetattr succeeds if any of the request was taken; check what stuck.
  termios now{};
  if (::tcgetattr(fd_.get(), &now) != 0) return fail("cannot read the line settings", errno);
  if (settings_ && settings_->divisor != 0 && ::cfgetospeed(&now) != ::cfgetospeed(&tio))
    return fail("the device does not take the speed of " + std::to_string(std::lround(settings_->Baud())) +
                    " baud", 0);
  if ((now.c_cflag & (CSIZE | CSTOPB | PARENB)) != (tio.c_cflag & (CSIZE | CSTOPB | PARENB)))
    return fail("the device does not take the character format", 0);
  return std::nullopt;
}

void SerialDevice::ApplyModemControl() {
  if (!fd_.valid() || !modem_lines_supported_) return;
  int on = 0, off = 0;
  (dtr_ ? on : off) |= TIOCM_DTR;
  (rts_ ? on : off) |= TIOCM_RTS;
  for (auto [request, bits] : {std::pair{TIOCMBIS, on}, std::pair{TIOCMBIC, off}}) {
    if (bits == 0) continue;
    if (::ioctl(fd_.get(), request, &bits) != 0) {
      const int err = errno;
      if (NotSupported(err)) {
        modem_lines_supported_ = false;  // a pty: nothing to drive
        return;
      }
      if (DeviceGone(err))
        Lose(ErrnoText(err), now_hint_);
      else
        notes_.Add("cannot set DTR/RTS: " + ErrnoText(err));
      return;
    }
  }
}

void SerialDevice::LineSettingsChanged(const pc::LineSettings& settings) {
  settings_ = settings;
  if (!fd_.valid()) return;  // taken along when the device comes back
  int err = 0;
  if (const auto error = Configure(&err)) {
    if (DeviceGone(err)) {
      Lose(ErrnoText(err), now_hint_);
      return;
    }
    // Once per distinct failure: the driver may set the line many times.
    // And only once the line is used so: setting the speed first passes
    // through the character format found in the UART (five bits after a
    // reset, which a pty does not take) before the driver sets its own.
    if (*error != last_config_error_) config_error_noted_ = false;
    last_config_error_ = *error;
  } else {
    last_config_error_.clear();
  }
}

void SerialDevice::NoteConfigError() {
  if (last_config_error_.empty() || config_error_noted_) return;
  notes_.Add(last_config_error_);
  config_error_noted_ = true;
}

std::vector<std::string> SerialDevice::ExitNotes() const {
  std::vector<std::string> notes = notes_.lines();
  // The line was left so at the end, used or not.
  if (!last_config_error_.empty() && !config_error_noted_ && notes_.HasRoom()) notes.push_back(last_config_error_);
  // What the kernel has taken it sends on closing; what it never took is
  // given up with the program.
  if (const size_t held = held_.waiting().size())
    notes.push_back(Bytes(held) + " the device had not taken by the end were not sent");
  return notes;
}

void SerialDevice::ModemControlChanged(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  have_control_ = true;
  ApplyModemControl();
}

uint8_t SerialDevice::ModemLines() {
  if (!fd_.valid() || !modem_lines_supported_) return 0;
  int bits = 0;
  if (::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
    if (NotSupported(errno)) modem_lines_supported_ = false;
    return 0;
  }
  uint8_t lines = 0;
  if (bits & TIOCM_CTS) lines |= pc::kMsrCts;
  if (bits & TIOCM_DSR) lines |= pc::kMsrDsr;
  if (bits & TIOCM_RNG) lines |= pc::kMsrRing;
  if (bits & TIOCM_CAR) lines |= pc::kMsrCarrier;
  return lines;
}

void SerialDevice::Transmit(uint8_t byte, int64_t time) {
  now_hint_ = time;
  if (!fd_.valid()) return;  // lost: the byte goes nowhere, as on a pulled cable
  NoteConfigError();
  held_.Hold(&byte, 1);
  Flush(time);
}

bool SerialDevice::TakeBack() {
  if (!fd_.valid()) return false;
  if (::tcflush(fd_.get(), TCOFLUSH) < 0) return false;
  held_.Clear();
  return true;
}

void SerialDevice::Flush(int64_t now) {
  while (fd_.valid() && !held_.waiting().empty()) {
    const std::vector<uint8_t>& waiting = held_.waiting();
    const ssize_t written = ::write(fd_.get(), waiting.data(), std::min(waiting.size(), kReadChunk));
    if (written > 0) {
      held_.Taken(static_cast<size_t>(written));
      continue;
    }
    const int err = written < 0 ? errno : EAGAIN;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) break;  // stopped, or its buffer is full
    Lose(ErrnoText(err), now);
    return;
  }
  Recheck(now);
}

size_t SerialDevice::QueuedInDevice() {
  if (!fd_.valid()) return 0;
  // A request the device refuses for another reason than not having it is
  // noted once and not asked again: what it holds is then unknown, as on a
  // device without the request.
  auto refused = [this](int err, bool& supported, const char* what) {
    supported = false;
    if (DeviceGone(err))
      Lose(ErrnoText(err), now_hint_);
    else if (!NotSupported(err))
      notes_.Add(std::string("cannot ask ") + what + ": " + ErrnoText(err));
  };
  size_t queued = 0;
  if (outq_supported_) {
    int count = 0;
    if (::ioctl(fd_.get(), TIOCOUTQ, &count) == 0)
      queued = count > 0 ? static_cast<size_t>(count) : 0;
    else
      refused(errno, outq_supported_, "what the device still holds");
  }
  // The kernel's count leaves out the UART's own FIFO and shift register;
  // where the driver reports the transmitter as not yet empty (a 16550, an
  // FTDI adapter), that is at least one more character still going out.
  if (fd_.valid() && queued == 0 && lsr_supported_) {
    unsigned int lsr = 0;
    if (::ioctl(fd_.get(), TIOCSERGETLSR, &lsr) == 0) {
      if (!(lsr & TIOCSER_TEMT)) queued = 1;
    } else {
      refused(errno, lsr_supported_, "whether the device's transmitter is empty");  // a pty, most USB adapters
    }
  }
  return fd_.valid() ? queued : 0;
}

void SerialDevice::Recheck(int64_t now) { held_.Looked(QueuedInDevice(), now, CharacterTimeOn(settings_)); }

void SerialDevice::OnReadable(pc::Uart8250& uart, int64_t now) {
  now_hint_ = now;
  if (!fd_.valid()) return;
  if (Backlog() > 0) Flush(now);
  for (int rounds = 0; fd_.valid() && rounds < 16; ++rounds) {
    uint8_t buf[kReadChunk];
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) uart.Receive(buf[i]);
      continue;
    }
    if (n == 0) {
      Lose("hung up", now);
      return;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    Lose(ErrnoText(err), now);
    return;
  }
}

int64_t SerialDevice::NextDeadline() const {
  int64_t next = pc::kNever;
  if (lost_) next = retry_at_;
  return std::min(next, held_.next_look());
}

void SerialDevice::Service(pc::Uart8250& uart, int64_t now) {
  now_hint_ = now;
  if (now >= held_.next_look()) Flush(now);
  if (lost_ && now >= retry_at_) {
    TryReopen(now);
    if (fd_.valid()) uart.ModemLinesChanged();
  }
}

void SerialDevice::Lose(const std::string& why, int64_t now) {
  const size_t held = held_.waiting().size();
  // What the device never took cannot have left; what its queue held may.
  never_passed_on_ = held;
  held_.Forget();
  CloseFd();
  if (!lost_)
    lost_note_ = notes_.Add("lost at " + WallClockText() + " (" + why + ")" +
                            (held ? ", with " + Bytes(held) + " not yet sent" : ""));
  lost_ = true;
  retry_at_ = now + kReopenInterval;
}

void SerialDevice::TryReopen(int64_t now) {
  if (OpenDevice()) {
    retry_at_ = now + kReopenInterval;
    return;
  }
  lost_ = false;
  retry_at_ = pc::kNever;
  notes_.Extend(lost_note_, ", reopened at " + WallClockText());
  lost_note_ = CappedNotes::kNone;
}

SerialDevice::Pty SerialDevice::MakePty() {
  Pty pty;
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) {
    pty.error = "posix_openpt: " + ErrnoText(errno);
    return pty;
  }
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    pty.error = "cannot unlock the pty: " + ErrnoText(errno);
    return pty;
  }
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) {
    pty.error = "ptsname: " + ErrnoText(errno);
    return pty;
  }
  pty.master = std::move(master);
  pty.slave_path = name;
  return pty;
}

}  // namespace host
