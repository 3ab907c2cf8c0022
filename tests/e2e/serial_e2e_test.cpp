// The built vorad with COM1 on a pseudo-terminal standing for the rig's
// serial port: a menu item's frame arrives on the device, byte for byte,
// with the line set to what the rig speaks; a port whose output stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/vorad_session.h"

namespace {

using e2e::RigPty;
using e2e::VoradSession;

TEST(SerialDevice, MenuItemFivePutsItsFrameOnTheDeviceAt4800_8N2) {
  RigPty rig;
  VoradSession s(e2e::OnDevice(rig.path()));
  ASSERT_TRUE(s.started());
  e2e::ToMainMenu(s);
  s.Type("5");
  ASSERT_TRUE(e2e::WaitForBytes(s, rig, 7)) << s.ScreenText();
  EXPECT_EQ(rig.bytes(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x07, 0x0D, 0x0A}));

  const termios t = rig.Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u) << "two stop bits";
  EXPECT_EQ(t.c_cflag & PARENB, 0u) << "no parity";
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "no software flow control";
  EXPECT_EQ(t.c_oflag & OPOST, 0u) << "raw output: LF must not become CR LF";

  s.Type("q");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  rig.Drain();
  EXPECT_EQ(rig.bytes().size(), 7u) << "nothing more after Quit";
}

// Output stopped on the rig's port (as flow control or an adapter that
// takes nothing would): the first command is held by the device, the
// others wait whole behind it, and when output resumes all of them arrive
// whole and in order. Quit during the stall says what did not go out.
TEST(SerialDevice, AStoppedPortGetsEveryCommandWholeWhenItMovesAgain) {
  for (const bool quit_while_stopped : {false, true}) {
    SCOPED_TRACE(quit_while_stopped ? "quit while stopped" : "resumed");
    RigPty rig;
    // Stopping is done on the terminal; this descriptor is opened before
    // vorad takes the device for itself.
    const int stopper = ::open(rig.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(stopper, 0);
    VoradSession::Options options = e2e::OnDevice(rig.path());
    options.args.push_back("--trace=trace.txt");
    VoradSession s(options);
    ASSERT_TRUE(s.started());
    e2e::ToMainMenu(s);
    ASSERT_TRUE(rig.SetUpByVorad());
    ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);

    s.Type("55555");
    // The bytes handed to the device so far, from the trace's lines of one
    // byte ("  12.500  COM1  0A").
    auto handed = [&] {
      std::ifstream in(s.directory() / "trace.txt");
      size_t bytes = 0;
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("COM1  ");
        if (at != std::string::npos && line.size() == at + 8) ++bytes;
      }
      return bytes;
    };
    ASSERT_TRUE(s.WaitFor([&] { return handed() >= 7; })) << s.ScreenText();
    // The device holds the first command and says so: the others wait whole
    // behind it instead of piling up in the device.
    ASSERT_TRUE(s.WaitForQuiet());
    EXPECT_EQ(handed(), 7u);
    rig.Drain();
    EXPECT_TRUE(rig.bytes().empty()) << "nothing passes a stopped port";

    if (quit_while_stopped) {
      s.Type("q");
      const int status = s.WaitExit();
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_NE(s.output().find("vorad: COM1 " + rig.path() + ": 7 bytes the device had not taken by the end "
                                "were not sent"),
                std::string::npos)
          << s.output().substr(s.output().size() > 2000 ? s.output().size() - 2000 : 0);
    } else {
      ASSERT_EQ(::tcflow(stopper, TCOON), 0);
      ASSERT_TRUE(e2e::WaitForBytes(s, rig, 5 * 7)) << rig.bytes().size();
      const std::vector<uint8_t> up = {0x00, 0x00, 0x00, 0x00, 0x07, 0x0D, 0x0A};
      std::vector<uint8_t> five;
      for (int i = 0; i < 5; ++i) five.insert(five.end(), up.begin(), up.end());
      EXPECT_EQ(rig.bytes(), five);
      s.Type("q");
      const int status = s.WaitExit();
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(s.output().find("not sent"), std::string::npos);
      EXPECT_EQ(s.output().find("did not reach the rig"), std::string::npos);
    }
    ::close(stopper);
  }
}

}  // namespace
