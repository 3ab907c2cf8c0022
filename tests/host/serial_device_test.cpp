// The serial device backend on a pty: line set-up, bytes out and in, the
// exclusive open, and a device that goes away and comes back.
#include "host/ports/serial_device.h"
#include "support/real_time.h"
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
#include <random>
#include <string>
#include <vector>

namespace {

using host::SerialDevice;

pc::LineSettings RigLine() { return testbench::RigLineSettings(); }

class NullLine : public pc::SerialLine {
 public:
  void Transmit(uint8_t, int64_t) override {}
};

// Waits (in real time, for the kernel to pass bytes across the pty) until
// the descriptor is readable.
bool Readable(int fd) { return testbench::WaitReadable(fd); }

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_ = SerialDevice::MakePty();
    ASSERT_GE(pty_.master, 0) << pty_.error;
  }
  void TearDown() override {
    if (pty_.master >= 0) ::close(pty_.master);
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
  ExpectRigLine(pty_.master);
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
  ExpectRigLine(pty_.master);
}

TEST_F(SerialDeviceTest, BytesBothWays) {
  SerialDevice device("COM1", pty_.slave_path);
  ASSERT_TRUE(device.Open()) << device.OpenError();
  device.LineSettingsChanged(RigLine());
  const uint8_t frame[] = {0, 0, 0x42, 0x01, 10, 13, 10};
  for (uint8_t b : frame) device.Transmit(b, 0);
  std::string got;
  while (got.size() < sizeof frame && Readable(pty_.master)) {
    char buf[16];
    const ssize_t n = ::read(pty_.master, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(frame), sizeof frame));

  NullLine line;
  pc::Uart8250 uart(0x3F8, 4, line);
  uart.Reset(0);
  ASSERT_EQ(::write(pty_.master, "K", 1), 1);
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
  while (got.size() < sent && Readable(pty_.master)) {
    uint8_t buf[4096];
    const ssize_t n = ::read(pty_.master, buf, sizeof buf);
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
    // Opening again gives the first descriptor back before taking a new one.
    ASSERT_TRUE(device.Open()) << device.OpenError();
    EXPECT_TRUE(Exclusive(pty_.slave_path));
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

TEST_F(SerialDeviceTest, NoPermissionNamesTheGroupThatOwnsTheDevice) {
  // Only root can become someone without access to the pty it made.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  struct stat st {};
  ASSERT_EQ(::stat(pty_.slave_path.c_str(), &st), 0);
  ASSERT_EQ(::chmod(pty_.slave_path.c_str(), 0600), 0);
  const group* owner = ::getgrgid(st.st_gid);
  const std::string group_name = owner ? owner->gr_name : std::to_string(st.st_gid);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string message = "no setuid";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      SerialDevice device("COM1", pty_.slave_path);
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
  if (message == "no setuid") GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
  EXPECT_NE(message.find("in the group '" + group_name + "' that owns the device"), std::string::npos) << message;
}

TEST_F(SerialDeviceTest, LostDeviceIsReopenedWithTheLastSettings) {
  // The device path is a link, so the "same" device can come back as a new pty.
  std::random_device rd;
  const auto link = std::filesystem::temp_directory_path() / ("vorad-tty-" + std::to_string(rd()));
  std::filesystem::create_symlink(pty_.slave_path, link);
  SerialDevice device("COM1", link.string());
  ASSERT_TRUE(device.Open()) << device.OpenError();
  device.LineSettingsChanged(RigLine());
  NullLine line;
  pc::Uart8250 uart(0x3F8, 4, line);
  uart.Reset(0);

  // Unplugged: the master goes away, the slave reads as in error.
  ::close(pty_.master);
  pty_.master = -1;
  constexpr int64_t kT = 1000000000;
  device.OnReadable(uart, kT);
  EXPECT_FALSE(device.Ready());
  EXPECT_EQ(device.PollFd(), -1);
  EXPECT_EQ(device.NextDeadline(), kT + SerialDevice::kReopenInterval);
  ASSERT_EQ(device.ExitNotes().size(), 1u);
  EXPECT_EQ(device.ExitNotes()[0].rfind("lost at ", 0), 0u) << device.ExitNotes()[0];
  device.Transmit(0x55, kT + 1);  // lost, harmlessly

  // Still gone at the first retry.
  device.Service(uart, kT + SerialDevice::kReopenInterval);
  EXPECT_FALSE(device.Ready());
  EXPECT_EQ(device.NextDeadline(), kT + 2 * SerialDevice::kReopenInterval);

  // Plugged in again.
  pty_ = SerialDevice::MakePty();
  ASSERT_GE(pty_.master, 0) << pty_.error;
  std::filesystem::remove(link);
  std::filesystem::create_symlink(pty_.slave_path, link);
  device.Service(uart, kT + 2 * SerialDevice::kReopenInterval);
  EXPECT_TRUE(device.Ready());
  EXPECT_EQ(device.NextDeadline(), pc::kNever);
  ExpectRigLine(pty_.master);
  ASSERT_EQ(device.ExitNotes().size(), 1u);
  EXPECT_NE(device.ExitNotes()[0].find(", reopened at "), std::string::npos) << device.ExitNotes()[0];
  device.Transmit('z', kT + 3 * SerialDevice::kReopenInterval);
  ASSERT_TRUE(Readable(pty_.master));
  char c = 0;
  EXPECT_EQ(::read(pty_.master, &c, 1), 1);
  EXPECT_EQ(c, 'z');
  std::filesystem::remove(link);
}

}  // namespace
