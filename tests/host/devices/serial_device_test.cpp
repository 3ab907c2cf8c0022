// The serial device backend on a pty: line set-up, bytes out and in, the
// exclusive open, and a device that goes away and comes back.
#include "host/devices/serial_device.h"
#include "support/real_time.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using host::SerialDevice;

pc::LineSettings RigLine() { return testsupport::RigLineSettings(); }

class NullLine : public pc::SerialLine {
 public:
  void Transmit(uint8_t, int64_t) override {}
};

// Waits (in real time, for the kernel to pass bytes across the pty) until
// the descriptor is readable.
bool Readable(int fd) { return testsupport::WaitReadable(fd); }

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_ = SerialDevice::MakePty();
    ASSERT_TRUE(pty_.master.valid()) << pty_.error;
  }
  void TearDown() override {
    pty_.master.Reset();
  }
  static void ExpectRigLine(int fd) {
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  }

  SerialDevice::Pty pty_;
};

TEST_F(SerialDeviceTest, ConfiguredFromTheUartSettings) {
  SerialDevice device("COM1", pty_.slave_path);
  ASSERT_TRUE(device.Open()) << device.OpenError();
  EXPECT_TRUE(device.Ready());
  device.LineSettingsChanged(RigLine());
  // The master reads the slave's termios.
  ExpectRigLine(pty_.master.get());
  // A pty has no modem lines: nothing to drive, nothing to report.
  device.ModemControlChanged(true, true);
  EXPECT_EQ(device.ModemLines(), 0);
  EXPECT_TRUE(device.ExitNotes().empty());
}

TEST_F(SerialDeviceTest, ARefusedFormatIsNotedOnlyWhenTheLineIsUsedSo) {
  // Setting the speed passes through the format the UART holds after a
  // reset, five data bits, which a pty does not take; the driver then sets
  // 8N2. Only a format the line is used with, or is left with, is a fault.
  pc::LineSettings five_bits = RigLine();
  five_bits.data_bits = 5;
  five_bits.stop_bits = 1;
  five_bits.lcr = 0x00;
  struct {
    const char* what;
    bool transmit_while_refused;
    bool end_refused;
    bool noted;
  } cases[] = {
      {"passed through on the way to 8N2", false, false, false},
      {"a byte sent with it", true, false, true},
      {"left with it at the end", false, true, true},
  };
  for (const auto& c : cases) {
    SerialDevice device("COM1", pty_.slave_path);
    ASSERT_TRUE(device.Open()) << device.OpenError();
    device.LineSettingsChanged(five_bits);
    if (c.transmit_while_refused) device.Transmit('x', 0);
    if (!c.end_refused) device.LineSettingsChanged(RigLine());
    const auto notes = device.ExitNotes();
    const bool noted = std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.find("does not take the character format") != std::string::npos;
    });
    EXPECT_EQ(noted, c.noted) << c.what;
    EXPECT_LE(notes.size(), 1u) << c.what;
  }
}

TEST_F(SerialDeviceTest, SettingsGivenBeforeOpenAreApplied) {
  SerialDevice device("COM1", pty_.slave_path);
  device.LineSettingsChanged(RigLine());
  ASSERT_TRUE(device.Open()) << device.OpenError();
  ExpectRigLine(pty_.master.get());
}

TEST_F(SerialDeviceTest, BytesBothWays) {
  SerialDevice device("COM1", pty_.slave_path);
  ASSERT_TRUE(device.Open()) << device.OpenError();
  device.LineSettingsChanged(RigLine());
  const uint8_t frame[] = {0, 0, 0x42, 0x01, 10, 13, 10};
  for (uint8_t b : frame) device.Transmit(b, 0);
  std::string got;
  while (got.size() < sizeof frame && Readable(pty_.master.get())) {
    char buf[16];
    const ssize_t n = ::read(pty_.master.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(frame), sizeof frame));

  NullLine line;
  pc::Uart8250 uart(0x3F8, 4, line);
  uart.Reset(0);
  ASSERT_EQ(::write(pty_.master.get(), "K", 1), 1);
  ASSERT_TRUE(Readable(device.PollFd()));
  device.OnReadable(uart, 0);
  EXPECT_EQ(uart.Read(pc::Uart8250::kLsr) & pc::uart::kLsrDataReady, pc::uart::kLsrDataReady);
  EXPECT_EQ(uart.Read(pc::Uart8250::kData), 'K');
}

TEST_F(SerialDeviceTest, BytesTheDeviceCannotTakeYetWaitInOrder) {
  SerialDevice device("COM1", pty_.slave_path);
  ASSERT_TRUE(device.Open()) << device.OpenError();
  device.LineSettingsChanged(RigLine());
  NullLine line;
  pc::Uart8250 uart(0x3F8, 4, line);
  uart.Reset(0);
  // Nobody reads the far end: sooner or later the pty's buffer is full.
  size_t sent = 0;
  auto pattern = [](size_t i) { return static_cast<uint8_t>(i % 251); };
  while (device.NextDeadline() == pc::kNever && sent < 4 * 1024 * 1024) device.Transmit(pattern(sent++), 0);
  ASSERT_NE(device.NextDeadline(), pc::kNever) << "the device never pushed back";
  for (int i = 0; i < 100; ++i) device.Transmit(pattern(sent++), 0);
  // The far end reads; the waiting bytes follow when the device is serviced.
  std::vector<uint8_t> got;
  int64_t t = 0;
  while (got.size() < sent && Readable(pty_.master.get())) {
    uint8_t buf[4096];
    const ssize_t n = ::read(pty_.master.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
    t += 20 * 1000000;
    if (device.NextDeadline() <= t) device.Service(uart, t);
  }
  ASSERT_EQ(got.size(), sent);
  for (size_t i = 0; i < sent; ++i)
    if (got[i] != pattern(i)) FAIL() << "byte " << i << " out of order";
  EXPECT_EQ(device.NextDeadline(), pc::kNever);
  EXPECT_TRUE(device.Ready());
}

// The far end's bytes so far, without waiting: all a pty passes on is there
// once the write that passed it has returned.
std::vector<uint8_t> ReadNow(int fd) {
  std::vector<uint8_t> got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return got;
    uint8_t buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.insert(got.end(), buf, buf + n);
  }
}

TEST_F(SerialDeviceTest, AStoppedPortHoldsEverythingInOrderAndSaysSo) {
  // A command, three, and more than the old queue of 64 KiB took.
  for (const size_t count : {size_t{7}, size_t{21}, size_t{70'000}}) {
    SCOPED_TRACE(count);
    SerialDevice::Pty pty = SerialDevice::MakePty();
    ASSERT_TRUE(pty.master.valid()) << pty.error;
    // Output is stopped on the terminal, not on a descriptor: a second one,
    // opened before the device takes the pty for itself, stops it for all.
    const int stopper = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(stopper, 0);
    SerialDevice device("COM1", pty.slave_path);
    ASSERT_TRUE(device.Open()) << device.OpenError();
    device.LineSettingsChanged(RigLine());
    NullLine line;
    pc::Uart8250 uart(0x3F8, 4, line);
    uart.Reset(0);
    ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);

    auto pattern = [](size_t i) { return static_cast<uint8_t>(i % 253); };
    int64_t t = 1'000'000'000;
    for (size_t i = 0; i < count; ++i) device.Transmit(pattern(i), t);
    EXPECT_EQ(device.Backlog(), count) << "every byte handed on is held, none is dropped";
    EXPECT_TRUE(ReadNow(pty.master.get()).empty());

    // While stopped the device looks again later and later, never at once.
    int64_t last_gap = 0;
    for (int look = 0; look < 8; ++look) {
      const int64_t next = device.NextDeadline();
      ASSERT_GT(next, t) << "look " << look;
      EXPECT_GE(next - t, last_gap) << "look " << look;
      last_gap = next - t;
      t = next;
      device.Service(uart, t);
      EXPECT_EQ(device.Backlog(), count);
    }
    EXPECT_EQ(last_gap, SerialDevice::kLongestRecheck);
    EXPECT_TRUE(ReadNow(pty.master.get()).empty());
    EXPECT_TRUE(device.Ready());
    const auto notes = device.ExitNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], std::to_string(count) + " bytes the device had not taken by the end were not sent");

    // Output resumes: by the next look everything follows, in order.
    ASSERT_EQ(::tcflow(stopper, TCOON), 0);
    std::vector<uint8_t> got;
    while (got.size() < count) {
      if (device.Backlog() > 0) {
        ASSERT_NE(device.NextDeadline(), pc::kNever);
        EXPECT_LE(device.NextDeadline() - t, SerialDevice::kLongestRecheck);
        t = std::max(t, device.NextDeadline());
        device.Service(uart, t);
      }
      ASSERT_TRUE(Readable(pty.master.get())) << got.size() << " of " << count;
      const auto more = ReadNow(pty.master.get());
      got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), count);
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(got[i], pattern(i)) << "byte " << i;
    EXPECT_EQ(device.Backlog(), 0u);
    EXPECT_EQ(device.NextDeadline(), pc::kNever) << "nothing held, nothing to look at";
    EXPECT_TRUE(device.ExitNotes().empty());
    ::close(stopper);
    pty.master.Reset();
  }
}

TEST_F(SerialDeviceTest, SecondOpenIsRefusedAsBusy) {
  SerialDevice first("COM1", pty_.slave_path);
  ASSERT_TRUE(first.Open()) << first.OpenError();
  SerialDevice second("COM2", pty_.slave_path);
  EXPECT_FALSE(second.Open());
  EXPECT_NE(second.OpenError().find("is busy (in use by another program)"), std::string::npos)
      << second.OpenError();
  EXPECT_FALSE(second.Ready());
}

// Whether the terminal at `path` is in exclusive mode: a plain open by a
// user who is not root then fails with EBUSY; root gets through and asks.
bool Exclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;
  int exclusive = 0;
  const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  return asked && exclusive != 0;
}

TEST_F(SerialDeviceTest, ExclusiveModeEndsWithThePort) {
  {
    SerialDevice device("COM1", pty_.slave_path);
    ASSERT_TRUE(device.Open()) << device.OpenError();
    EXPECT_TRUE(Exclusive(pty_.slave_path)) << "taken for this program alone while open";
    // Opening again gives the first descriptor back before taking a new one,
    // and is a new line for whoever sends.
    const uint64_t first = device.Generation();
    ASSERT_TRUE(device.Open()) << device.OpenError();
    EXPECT_TRUE(Exclusive(pty_.slave_path));
    EXPECT_NE(device.Generation(), first);
  }
  EXPECT_FALSE(Exclusive(pty_.slave_path)) << "the pty outlives the port and must open for others";
}

TEST_F(SerialDeviceTest, OpenErrorsSayWhy) {
  SerialDevice missing("COM3", "/nonexistent/ttyUSB9");
  EXPECT_FALSE(missing.Open());
  EXPECT_NE(missing.OpenError().find("No such file"), std::string::npos) << missing.OpenError();
  SerialDevice not_a_tty("COM3", "/dev/null");
  EXPECT_FALSE(not_a_tty.Open());
  EXPECT_NE(not_a_tty.OpenError().find("not a serial device"), std::string::npos) << not_a_tty.OpenError();
}

// What an unprivileged user is told on opening the pty with the given mode
// and group: run in a child that drops to nobody.
std::string RefusalAsNobody(const std::string& path, mode_t mode, gid_t group) {
  if (::chown(path.c_str(), static_cast<uid_t>(-1), group) != 0 || ::chmod(path.c_str(), mode) != 0)
    return "cannot chmod";
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string message = "no setuid";
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      SerialDevice device("COM1", path);
      message = device.Open() ? "opened" : device.OpenError();
    }
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return message;
}

TEST_F(SerialDeviceTest, NoPermissionAdviceFitsTheDevicesModeAndOwner) {
  // Only root can become someone without access to the pty it made.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  // A group that is not root's and that nobody is not in.
  const gid_t other_group = 5;
  const std::string other_name = [&] {
    const group* g = ::getgrgid(other_group);
    return g ? std::string(g->gr_name) : std::to_string(other_group);
  }();
  struct {
    mode_t mode;
    gid_t group;
    std::string told;      // part of the advice
    std::string not_told;  // advice that would not help
  } cases[] = {
      // Joining root's group would not help, and is no advice to give.
      {0600, 0, "only its owner 'root' may use the device (mode 0600, owner root", "usermod"},
      {0600, other_group, "only its owner 'root' may use the device", "usermod"},
      // The group may only write (as a terminal's for messages): no help either.
      {0620, other_group, "only its owner 'root' may use the device (mode 0620", "usermod"},
      {0660, other_group, "in the group '" + other_name + "' that owns the device (for instance: sudo usermod -aG " +
                              other_name + " $USER",
       "only its owner"},
  };
  for (const auto& c : cases) {
    const std::string message = RefusalAsNobody(pty_.slave_path, c.mode, c.group);
    if (message == "no setuid") GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(message.rfind("Permission denied; ", 0), 0u) << message;
    EXPECT_NE(message.find(c.told), std::string::npos) << message;
    EXPECT_EQ(message.find(c.not_told), std::string::npos) << message;
  }
}

TEST(AccessAdvice, FitsTheModeOwnerAndGroup) {
  auto access = [](unsigned mode, const char* owner, const char* group, const char* path = "/dev/ttyUSB0") {
    host::DeviceAccess a;
    a.path = path;
    a.mode = mode;
    a.owner = owner;
    a.group = group;
    a.owner_is_root = a.owner == "root";
    a.group_is_root = a.group == "root";
    return a;
  };
  auto listed = [](host::DeviceAccess a) {
    a.group_listed = true;
    return a;
  };
  auto member = [](host::DeviceAccess a) {
    a.in_group = true;
    return a;
  };
  auto owner = [](host::DeviceAccess a) {
    a.is_owner = true;
    return a;
  };
  const std::string kOnlyRoot = "; only its owner 'root' may use the device";
  const std::string kJoinDialout = "; to use it you must be in the group 'dialout' that owns the device "
                                   "(for instance: sudo usermod -aG dialout $USER, then log in again)";
  const std::string kUdev = ": ask the administrator to give it to a group of yours with mode 0660, for instance with "
                            "a udev rule such as KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\" (then join "
                            "that group)";
  struct {
    const char* what;
    host::DeviceAccess access;
    std::string advice;  // the advice begins so; empty: nothing to advise
  } cases[] = {
      {"the owner alone, root", access(0600, "root", "root"), kOnlyRoot + " (mode 0600, owner root, group root)" + kUdev},
      {"the owner alone, in a group", access(0600, "root", "dialout"),
       kOnlyRoot + " (mode 0600, owner root, group dialout)" + kUdev},
      {"the group may only read", access(0640, "root", "dialout"), kOnlyRoot},
      {"the group may only write", access(0620, "root", "tty"), kOnlyRoot},
      {"the group may read and write", access(0660, "root", "dialout"), kJoinDialout},
      {"so may everyone", access(0666, "root", "dialout"), {}},
      {"joined, not yet logged in again", listed(access(0660, "root", "dialout")),
       "; you are in the group 'dialout' that owns the device, but this session is not yet: log in again (or start a "
       "shell with: newgrp dialout)"},
      {"in the group already: something else refuses", member(access(0660, "root", "dialout")), {}},
      {"root's group may read and write", access(0660, "root", "root"),
       "; only its owner 'root' and the group 'root' may use the device"},
      {"another user's pty", access(0620, "alice", "tty", "/dev/pts/3"),
       "; only its owner 'alice' may use the device (mode 0620, owner alice, group tty): ask its owner to give you "
       "access, or run vorad as 'alice'"},
      {"a device outside /dev", access(0600, "root", "root", "/srv/rig"),
       "; only its owner 'root' may use the device (mode 0600, owner root, group root): ask the administrator to give "
       "you access"},
      {"the owner without read and write", owner(access(0200, "ham", "dialout")),
       "; the device's mode does not let even its owner read and write it (mode 0200, owner ham, group dialout) "
       "(for instance: chmod u+rw /dev/ttyUSB0)"},
      {"the owner with read and write", owner(access(0600, "ham", "dialout")), {}},
  };
  for (const auto& c : cases) {
    const std::string advice = host::AccessAdvice(c.access);
    if (c.advice.empty())
      EXPECT_EQ(advice, "") << c.what;
    else
      EXPECT_EQ(advice.substr(0, c.advice.size()), c.advice) << c.what << "\n  " << advice;
    if (!c.advice.starts_with(kJoinDialout)) {
      EXPECT_EQ(advice.find("usermod"), std::string::npos) << c.what << ": " << advice;
    }
  }
}

TEST_F(SerialDeviceTest, LostDeviceIsReopenedWithTheLastSettings) {
  // The device path is a link, so the "same" device can come back as a new pty.
  const testsupport::TempDir dir("vorad-tty");
  const auto link = dir / "tty";
  std::filesystem::create_symlink(pty_.slave_path, link);
  // Output stopped, as a port may be when it goes: what it held goes with it.
  const int stopper = ::open(pty_.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(stopper, 0);
  SerialDevice device("COM1", link.string());
  ASSERT_TRUE(device.Open()) << device.OpenError();
  const uint64_t first = device.Generation();
  device.LineSettingsChanged(RigLine());
  NullLine line;
  pc::Uart8250 uart(0x3F8, 4, line);
  uart.Reset(0);
  ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);
  for (uint8_t b : std::initializer_list<uint8_t>{0, 0, 0x42, 0x01, 10, 13, 10}) device.Transmit(b, 0);
  EXPECT_EQ(device.Backlog(), 7u);

  // Unplugged: the path goes, as a pulled adapter's node does, and the
  // master with it, so the slave reads as in error. The path must go first:
  // a freed pty number may be handed to another program's pty at once.
  std::filesystem::remove(link);
  pty_.master.Reset();
  ::close(stopper);
  constexpr int64_t kT = 1000000000;
  device.OnReadable(uart, kT);
  EXPECT_FALSE(device.Ready());
  EXPECT_EQ(device.PollFd(), -1);
  EXPECT_EQ(device.Backlog(), 0u);
  EXPECT_EQ(device.NextDeadline(), kT + SerialDevice::kReopenInterval);
  ASSERT_EQ(device.ExitNotes().size(), 1u);
  EXPECT_EQ(device.ExitNotes()[0].rfind("lost at ", 0), 0u) << device.ExitNotes()[0];
  EXPECT_NE(device.ExitNotes()[0].find(", with 7 bytes not yet sent"), std::string::npos) << device.ExitNotes()[0];
  device.Transmit(0x55, kT + 1);  // lost, harmlessly
  EXPECT_EQ(device.Backlog(), 0u);
  EXPECT_EQ(device.Generation(), first) << "no new line until it is back";

  // Still gone at the first retry.
  device.Service(uart, kT + SerialDevice::kReopenInterval);
  EXPECT_FALSE(device.Ready());
  EXPECT_EQ(device.NextDeadline(), kT + 2 * SerialDevice::kReopenInterval);

  // Plugged in again.
  pty_ = SerialDevice::MakePty();
  ASSERT_TRUE(pty_.master.valid()) << pty_.error;
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty_.slave_path, link);
  device.Service(uart, kT + 2 * SerialDevice::kReopenInterval);
  EXPECT_TRUE(device.Ready());
  EXPECT_NE(device.Generation(), first) << "a new device, a new generation";
  EXPECT_EQ(device.NextDeadline(), pc::kNever);
  ExpectRigLine(pty_.master.get());
  ASSERT_EQ(device.ExitNotes().size(), 1u);
  EXPECT_NE(device.ExitNotes()[0].find(", reopened at "), std::string::npos) << device.ExitNotes()[0];
  device.Transmit('z', kT + 3 * SerialDevice::kReopenInterval);
  ASSERT_TRUE(Readable(pty_.master.get()));
  char c = 0;
  EXPECT_EQ(::read(pty_.master.get(), &c, 1), 1);
  EXPECT_EQ(c, 'z');
}

}  // namespace
