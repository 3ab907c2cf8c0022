// The built vorad with COM1 on a pseudo-terminal standing for the rig's
// serial port: a menu item's frame arrives on the device, byte for byte,
// with the line set to what the rig speaks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdint>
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

}  // namespace
