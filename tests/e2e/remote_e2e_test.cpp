// The built vorad with COM1 served over the network by a real ser2net, as a
// remote station's port is: frames typed in the console arrive on the
// server's device, and with RFC 2217 the device is set to 4800 8N2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/vorad_session.h"
#include "support/ser2net_server.h"

namespace {

using e2e::VoradSession;
using testsupport::Ser2Net;

const std::vector<uint8_t> kUpFrame = {0x00, 0x00, 0x00, 0x00, 0x07, 0x0D, 0x0A};
const std::vector<uint8_t> kSplitFrame = {0x00, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x0A};

TEST(RemoteStation, FramesTypedInTheConsoleArriveOnTheServersDevice) {
  if (!testsupport::HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  for (bool rfc2217 : {false, true}) {
    SCOPED_TRACE(rfc2217 ? "rfc2217" : "tcp");
    Ser2Net server(rfc2217);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.WaitListening());
    VoradSession::Options o;
    o.args = {std::string("--com1=") + (rfc2217 ? "rfc2217" : "tcp") + ":127.0.0.1:" + std::to_string(server.port()),
              "--no-mouse"};
    VoradSession s(o);
    ASSERT_TRUE(s.started());
    e2e::ToMainMenu(s);
    s.Type("5");
    EXPECT_EQ(server.ReadDevice(kUpFrame.size()), kUpFrame) << s.ScreenText();
    s.Type("1");
    EXPECT_EQ(server.ReadDevice(kSplitFrame.size()), kSplitFrame);
    if (rfc2217) {
      const termios t = server.DeviceTermios();
      EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
      EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
      EXPECT_NE(t.c_cflag & CSTOPB, 0u);
      EXPECT_EQ(t.c_cflag & PARENB, 0u);
    }
    s.Type("q");
    const int status = s.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
