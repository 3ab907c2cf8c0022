// The built vorad with COM1 served over the network by a real ser2net, as a
// remote station's port is: frames typed in the console arrive on the
// server's device, and with RFC 2217 the device is set to 4800 8N2. A port
// that is not listening yet when vorad starts is waited for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/vorad_session.h"
#include "host/unique_fd.h"
#include "support/real_time.h"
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

// A port on the loopback address, bound at once so that nothing else takes
// it, that refuses connections until Listen(), as a server still starting
// at boot does.
class LatePort {
 public:
  LatePort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      socket_.Reset();
    port_ = ntohs(a.sin_port);
  }
  bool ok() const { return socket_.valid(); }
  int port() const { return port_; }
  bool Listen() { return ::listen(socket_.get(), 1) == 0; }
  // Takes the first connection, waiting for it as long as the bound.
  bool Accept() {
    if (!testsupport::WaitReadable(socket_.get())) return false;
    connection_.Reset(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return connection_.valid();
  }
  // Reads until `n` bytes came, or the bound passed.
  std::vector<uint8_t> Read(size_t n) {
    std::vector<uint8_t> got;
    while (got.size() < n && testsupport::WaitReadable(connection_.get())) {
      uint8_t buf[256];
      const ssize_t r = ::recv(connection_.get(), buf, sizeof buf, 0);
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  }

 private:
  host::UniqueFd socket_, connection_;
  int port_ = 0;
};

TEST(RemoteStation, APortNotListeningYetAtStartIsWaitedForAndItsFirstConnectionCarriesOn) {
  LatePort server;
  ASSERT_TRUE(server.ok());
  const std::string where = "tcp:127.0.0.1:" + std::to_string(server.port());
  VoradSession::Options o;
  o.args = {"--com1=" + where, "--no-mouse"};
  o.columns = 120;  // room for the rig's panel
  VoradSession s(o);
  ASSERT_TRUE(s.started());
  e2e::ToMainMenu(s);
  EXPECT_TRUE(s.WaitForText("port away since")) << s.ScreenText();

  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(server.Accept()) << "vorad did not connect once the port listened\n" << s.ScreenText();
  EXPECT_TRUE(s.WaitForText("port back at")) << s.ScreenText();
  s.Type("5");
  EXPECT_EQ(server.Read(kUpFrame.size()), kUpFrame) << s.ScreenText();

  s.Type("q");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string note = "vorad: COM1 " + where + ": away at start, at ";
  const size_t at = s.output().find(note);
  ASSERT_NE(at, std::string::npos) << s.output();
  EXPECT_NE(s.output().find("vorad: COM1 " + where + ": connected at ", at), std::string::npos) << s.output();
}

}  // namespace
