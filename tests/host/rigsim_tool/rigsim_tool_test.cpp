/*
 * Tests the simulated rig's command line, its translation of termios into line settings, and its
 * serial line over real ptys. The option and termios tests are tables run through pure parsing
 * calls. The session test opens a pty, hands its line to a session and writes to the other end as
 * a console would. Bytes cross the kernel in real time, but the session is pumped with virtual
 * times chosen by the test, so timeouts need no sleeping. The last tests open devices by name,
 * checking the error text and the exclusive hold.
 */
#include "host/rigsim_tool/rigsim_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <functional>

#include "support/real_time.h"

namespace host {
namespace {

// The option counts milliseconds and the parsed value is a million times that: --block-timeout=250
// gives 250'000'000.
constexpr int64_t kMs = 1'000'000;

// The rows fix both ends of the timeout range: 10000 is taken, 10001 refused. They also fix that
// "--" ends the options, so "--odd-name" after it is a device, as is a lone "-", and that an
// option is not swallowed as the value of the one before it.
TEST(RigsimOptionsTest, ParsesOptionsAndRefusesMistakes) {
  struct {
    std::vector<std::string> args;
    // Empty means the parse succeeded and the tool should go on; 2 is a usage mistake.
    std::optional<int> exit_status;
    bool log;
    int64_t timeout;
    std::string device;
    std::string err_contains;
  } cases[] = {
      {{}, std::nullopt, false, 100 * kMs, "", ""},
      {{"--log", "--block-timeout=250", "/dev/ttyUSB1"}, std::nullopt, true, 250 * kMs, "/dev/ttyUSB1", ""},
      {{"--block-timeout", "1"}, std::nullopt, false, 1 * kMs, "", ""},
      {{"--", "--odd-name"}, std::nullopt, false, 100 * kMs, "--odd-name", ""},
      {{"--block-timeout=0"}, 2, false, 100 * kMs, "", "invalid --block-timeout '0'"},
      {{"--block-timeout=10000"}, std::nullopt, false, 10'000 * kMs, "", ""},
      {{"--block-timeout=10001"}, 2, false, 100 * kMs, "", "invalid --block-timeout '10001' (1 to 10000"},
      {{"--block-timeout=5ms"}, 2, false, 100 * kMs, "", "invalid --block-timeout '5ms'"},
      {{"--block-timeout"}, 2, false, 100 * kMs, "", "requires an argument"},
      {{"--loud"}, 2, false, 100 * kMs, "", "unrecognized option '--loud'"},
      {{"a", "b"}, 2, false, 100 * kMs, "", "only one DEVICE"},
      {{"--block-timeout", "--log"}, 2, false, 100 * kMs, "",
       "option '--block-timeout' requires an argument, not '--log'"},
      {{"--log=yes"}, 2, false, 100 * kMs, "", "unrecognized option '--log=yes'"},
      {{"-x"}, 2, false, 100 * kMs, "", "unrecognized option '-x'"},
      {{"-"}, std::nullopt, false, 100 * kMs, "-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto p = ParseRigsimOptions(c.args);
    EXPECT_EQ(p.exit_status, c.exit_status);
    // A refused row is judged by its status and messages alone, so its log, timeout and device
    // columns are not compared.
    if (c.exit_status) {
      EXPECT_NE(p.err.find(c.err_contains), std::string::npos) << p.err;
      EXPECT_NE(p.err.find("Try 'vorad-rigsim --help'"), std::string::npos);
      continue;
    }
    EXPECT_EQ(p.options.log, c.log);
    EXPECT_EQ(p.options.block_timeout, c.timeout);
    EXPECT_EQ(p.options.device, c.device);
  }
  for (const char* help_option : {"--help", "-h"}) {
    // Help wins even with an unknown option after it: --bogus would otherwise give status 2.
    const auto help = ParseRigsimOptions({"--log", help_option, "--bogus"});
    EXPECT_EQ(help.exit_status, 0) << help_option;
    EXPECT_NE(help.out.find("Usage: vorad-rigsim"), std::string::npos) << help_option;
  }
  const auto version = ParseRigsimOptions({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("vorad-rigsim ") + VORAD_VERSION + "\n");
}

// With five data bits CSTOPB means one and a half stop bits, not two, hence "300 5N1.5". A speed
// of 230400 has no line setting here and reads as "not set".
TEST(RigsimOptionsTest, TermiosBecomesLineSettings) {
  struct {
    speed_t speed;
    tcflag_t cflag;
    std::string text;
  } cases[] = {
      {B4800, CS8 | CSTOPB, "4800 8N2"},
      {B9600, CS8, "9600 8N1"},
      {B4800, CS7 | PARENB, "4800 7E1"},
      {B1200, CS7 | PARENB | PARODD | CSTOPB, "1200 7O2"},
      {B300, CS5 | CSTOPB, "300 5N1.5"},
      {B230400, CS8 | CSTOPB, "not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    termios t{};
    // The flags go in before the speed, because Linux keeps the speed in bits of c_cflag and a
    // later assignment would wipe it.
    t.c_cflag = c.cflag;
    ASSERT_EQ(cfsetospeed(&t, c.speed), 0);
    EXPECT_EQ(pc::DescribeLine(SettingsFromTermios(t)), c.text);
  }
}

// The console's end of the pty, as a serial device backend would set it.
int OpenConsoleEnd(const std::string& path, speed_t speed) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  // Raw mode keeps the terminal layer from translating or echoing bytes; a frame here contains 0D
  // and 0A, which cooked mode could alter.
  cfmakeraw(&t);
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8 | CSTOPB | CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Takes what the pty delivers, all at virtual time `now`, until `done`: a
// write may reach the master in pieces.
bool PumpUntil(RigsimSession& session, int64_t now, const std::function<bool()>& done) {
  std::string error;
  while (!done()) {
    // The condition is tested before each wait, so a call that is already satisfied never blocks.
    // A failed wait or pump ends the loop with false, and the pump's error text is not passed on.
    if (!testsupport::WaitReadable(session.line().fd())) return false;
    if (!session.Pump(now, &error)) return false;
  }
  return true;
}

std::vector<std::string> Words(const std::vector<rigsim::Event>& events) {
  std::vector<std::string> w;
  for (const auto& e : events) w.push_back(e.words);
  return w;
}

TEST(RigsimSessionTest, ThePtyCarriesFramesAndItsSettingsToTheRig) {
  std::string error;
  auto line = RigsimLine::OpenPty(&error);
  ASSERT_TRUE(line) << error;
  EXPECT_TRUE(line->pty());
  // Copied now, because the line is moved into the session below and the pointer is null from then
  // on.
  const std::string path = line->path();
  RigsimSession session(std::move(line), 100 * kMs);
  std::vector<rigsim::Event> events;
  session.sim().model().SetEventHandler([&](const rigsim::Event& e) { events.push_back(e); });

  // A frame at 4800 8N2: decoded, its CR LF held until the timeout.
  int console = OpenConsoleEnd(path, B4800);
  ASSERT_GE(console, 0);
  // Five bytes of command, then CR LF. The first four are BCD digit pairs, lowest first: 00 00 42
  // 01 reads backwards as 01 42 00 00, which is 14.20000 MHz. The 0A selects the command and here
  // is not a line feed. The last two bytes stay behind as the partial block of size 2 awaited
  // below.
  const uint8_t frame[] = {0x00, 0x00, 0x42, 0x01, 0x0A, 0x0D, 0x0A};
  ASSERT_EQ(write(console, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  ASSERT_TRUE(PumpUntil(session, 1000 * kMs, [&] { return session.sim().model().partial().size() == 2; }));
  // One virtual second after the bytes came, well past the 100 ms block timeout, so the held pair
  // is dropped.
  session.sim().model().AdvanceTo(2000 * kMs);
  EXPECT_EQ(Words(events), (std::vector<std::string>{"SET FREQ 14.20000", "dropped 0D 0A"}));
  // The event carries the time given to the pump, not a clock reading.
  EXPECT_EQ(events[0].time, 1000 * kMs);

  // The console closes and comes back at the wrong speed: the pty stays up,
  // the change is seen and the bytes are not decoded.
  close(console);
  events.clear();
  console = OpenConsoleEnd(path, B9600);
  ASSERT_GE(console, 0);
  const uint8_t split[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x0A};
  ASSERT_EQ(write(console, split, sizeof split), static_cast<ssize_t>(sizeof split));
  ASSERT_TRUE(PumpUntil(session, 3000 * kMs, [&] { return events.size() == 2; }));
  // Advancing past the timeout again shows that the undecoded bytes left no partial block: there
  // is still no "dropped" event, only the two about the line.
  session.sim().model().AdvanceTo(4000 * kMs);
  EXPECT_EQ(Words(events),
            (std::vector<std::string>{"line 9600 8N2", "line 9600 8N2: rig expects 4800 8N2"}));
  EXPECT_FALSE(session.sim().model().state().split);
  close(console);
}

TEST(RigsimSessionTest, ADeviceThatCannotBeOpenedSaysWhy) {
  std::string error;
  EXPECT_FALSE(RigsimLine::OpenDevice("/nonexistent/ttyX", &error));
  EXPECT_NE(error.find("cannot open /nonexistent/ttyX: No such file or directory"), std::string::npos) << error;
}

// A device one program holds is refused to the next, root too: the flag
// that makes a terminal exclusive lets root through, the lock does not.
TEST(RigsimSessionTest, ADeviceInUseIsRefused) {
  // The test keeps the master open throughout, since closing it would hang up the slave that is
  // being opened by name. The slave can be opened only after unlockpt.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  char name[128];
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  std::string error;
  auto first = RigsimLine::OpenDevice(name, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(RigsimLine::OpenDevice(name, &error));
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
  // Free again once the first has let go.
  first.reset();
  // The temporary line is destroyed at the end of this statement, before the master is closed.
  EXPECT_TRUE(RigsimLine::OpenDevice(name, &error)) << error;
  close(master);
}

}  // namespace
}  // namespace host
