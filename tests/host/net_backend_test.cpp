/*
 * Checks the network backend at two levels. The first three tests compare pure functions and the
 * telnet reader with byte sequences written out by hand, so they need no server. The others run a
 * NetBackend against a real ser2net process, in the order connect, settings, bytes, and read back
 * what came out at the device end; they are skipped where ser2net is not installed. Time passed to
 * the backend comes from the monotonic clock, so these tests run in real time and their waiting
 * loops carry a bound.
 */
#include "host/ports/net_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pc/uart8250.h"
#include "host/ports/com_factory.h"
#include "support/ser2net_server.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testbench::HaveSer2Net;
using testbench::Ser2Net;

using Bytes = std::vector<uint8_t>;

TEST(NetAddress, Parses) {
  struct {
    const char* text;
    bool ok;
    bool rfc2217;
    const char* host;
    const char* port;
  } cases[] = {
      {"tcp:localhost:2000", true, false, "localhost", "2000"},
      {"rfc2217:10.1.2.3:7000", true, true, "10.1.2.3", "7000"},
      {"tcp:[::1]:4000", true, false, "::1", "4000"},
      {"tcp:host", false, false, "", ""},
      {"tcp::2000", false, false, "", ""},
      {"tcp:host:", false, false, "", ""},
      {"tcp:host:20x0", false, false, "", ""},
      {"tcp:host:70000", false, false, "", ""},
      {"/dev/ttyUSB0", false, false, "", ""},
      {"sim", false, false, "", ""},
  };
  for (const auto& c : cases) {
    // The port stays text but is still checked: 20x0 is not a number and 70000 is above 65535, so
    // both are refused. Brackets let an IPv6 host contain colons and are removed from the result.
    const auto a = ParseNetAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    // A refused row has no value to dereference, so its remaining columns are placeholders that
    // nothing compares.
    if (!a) continue;
    EXPECT_EQ(a->rfc2217, c.rfc2217) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}

TEST(Rfc2217, LineSettingsBecomeComPortCommands) {
  pc::LineSettings s;
  // The divisor counts down from 115200 baud: 115200 / 24 = 4800, which is 0x12C0 and goes out as
  // four bytes, high byte first.
  s.divisor = 24;
  s.data_bits = 8;
  s.parity = 'N';
  s.stop_bits = 2;
  const Bytes expected = {
      255, 250, 44, 1, 0, 0, 0x12, 0xC0, 255, 240,  // SET-BAUDRATE 4800
      255, 250, 44, 2, 8, 255, 240,                 // SET-DATASIZE 8
      255, 250, 44, 3, 1, 255, 240,                 // SET-PARITY NONE
      255, 250, 44, 4, 2, 255, 240,                 // SET-STOPSIZE 2
  };
  EXPECT_EQ(ComPortSettingsCommands(s), expected);
  // Three commands in a fixed order: no flow control (1), DTR on (8), RTS on (11).
  const Bytes control = {255, 250, 44, 5, 1, 255, 240, 255, 250, 44, 5, 8, 255, 240,
                         255, 250, 44, 5, 11, 255, 240};
  EXPECT_EQ(ComPortControlCommands(true, true), control);
}

TEST(Rfc2217, TelnetReaderStripsCommandsAndKeepsData) {
  struct {
    Bytes in;
    Bytes data;
    Bytes reply;
  } cases[] = {
      {{'a', 'b'}, {'a', 'b'}, {}},
      {{255, 255, 'x'}, {255, 'x'}, {}},                              // escaped IAC
      {{255, 251, 1, 'y'}, {'y'}, {255, 254, 1}},                      // WILL ECHO refused
      {{255, 253, 24}, {}, {255, 252, 24}},                            // DO TTYPE refused
      {{255, 253, 44, 255, 251, 0}, {}, {}},                           // ours: no reply
      {{255, 250, 44, 101, 0, 0, 18, 192, 255, 240, 'z'}, {'z'}, {}},  // server answer
      {{255, 250, 44, 255, 255, 255, 240, 'q'}, {'q'}, {}},            // IAC inside SB
  };
  for (const auto& c : cases) {
    TelnetReader r;
    // Feed must append to both vectors: with one byte per call, a reader that cleared them would
    // leave only the last byte's output.
    Bytes data, reply;
    // Feed byte by byte: commands split across reads must still decode.
    for (uint8_t b : c.in) r.Feed(&b, 1, data, reply);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(reply, c.reply);
  }
}

int64_t Now() { return MonotonicNow(); }

// A set-frequency frame for the digits 01420000: BCD pairs with the lowest first, opcode 0x0A,
// then CR LF. Its zeros, and an opcode equal to LF, would show up a link that drops NULs or
// translates line ends.
const Bytes kFrame = {0x00, 0x00, 0x42, 0x01, 0x0A, 0x0D, 0x0A};

TEST(NetBackendWithSer2Net, RawTcpCarriesFramesToTheDevice) {
  if (!HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  Ser2Net server(false);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.WaitListening());
  NetBackend backend("COM1", *ParseNetAddress("tcp:127.0.0.1:" + std::to_string(server.port())));
  ASSERT_TRUE(backend.Connect(Now())) << backend.OpenError();
  backend.LineSettingsChanged(testbench::RigLineSettings());
  for (uint8_t b : kFrame) backend.Transmit(b, Now());
  EXPECT_EQ(server.ReadDevice(kFrame.size()), kFrame);
}

TEST(NetBackendWithSer2Net, Rfc2217SetsTheDeviceTo4800_8N2AndEscapesIac) {
  if (!HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  Ser2Net server(true);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.WaitListening());
  NetBackend backend("COM1", *ParseNetAddress("rfc2217:127.0.0.1:" + std::to_string(server.port())));
  ASSERT_TRUE(backend.Connect(Now())) << backend.OpenError();
  backend.LineSettingsChanged(testbench::RigLineSettings());
  backend.ModemControlChanged(true, true);
  Bytes sent = kFrame;
  sent.push_back(0xFF);  // a data byte equal to IAC must arrive as one byte
  for (uint8_t b : sent) backend.Transmit(b, Now());
  EXPECT_EQ(server.ReadDevice(sent.size()), sent);
  // Read only after the bytes have arrived: the settings went out ahead of them, so the device
  // should be set up by now.
  const termios t = server.DeviceTermios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
}

TEST(NetBackendWithSer2Net, ReconnectsAfterTheConnectionIsLost) {
  if (!HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  auto server = std::make_unique<Ser2Net>(false);
  ASSERT_TRUE(server->WaitListening());
  // Kept before the server is destroyed, because the backend goes on dialling this address and the
  // second server must listen on the same port.
  const int port = server->port();
  NetBackend backend("COM1", *ParseNetAddress("tcp:127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(backend.Connect(Now()));
  server.reset();  // the remote end goes away
  // The next reads see the close; bytes meanwhile are lost, nothing blocks.
  struct NullLine : pc::SerialLine {
    void Transmit(uint8_t, int64_t) override {}
  } line;
  pc::Uart8250 uart(0x3F8, 4, line);
  const auto lost_by = std::chrono::steady_clock::now() + testbench::kRealTimeBound;
  while (backend.Ready() && std::chrono::steady_clock::now() < lost_by) {
    backend.Transmit(0x01, Now());
    pollfd p{backend.PollFd(), POLLIN, 0};
    // The descriptor is checked again since the backend may have none once the loss is noticed.
    // poll also returns 1 for a hang-up or error, so OnReadable gets to see the close.
    if (backend.PollFd() >= 0 && ::poll(&p, 1, 20) == 1) backend.OnReadable(uart, Now());
  }
  EXPECT_FALSE(backend.Ready());
  ASSERT_FALSE(backend.ExitNotes().empty());
  EXPECT_NE(backend.ExitNotes().back().find("connection lost"), std::string::npos);

  // The station comes back: the backend reconnects by itself, without
  // blocking, and later frames arrive.
  Ser2Net again(false, port);
  ASSERT_TRUE(again.WaitListening());
  const auto until = std::chrono::steady_clock::now() + testbench::kRealTimeBound;
  while (!backend.Ready() && std::chrono::steady_clock::now() < until) {
    const int64_t now = Now();
    // Sleeps until the backend's next deadline, but between 0 and 50 ms: a deadline 1 s away gives
    // 50 ms, one already past gives 0. The cap keeps the loop's own time bound effective.
    const int64_t wait_ns = std::max<int64_t>(0, std::min<int64_t>(backend.NextDeadline() - now, 50000000));
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
    backend.Service(uart, Now());
  }
  ASSERT_TRUE(backend.Ready());
  for (uint8_t b : kFrame) backend.Transmit(b, Now());
  // Also shows that the 0x01 bytes sent during the outage are not replayed, as they would come out
  // ahead of this frame.
  EXPECT_EQ(again.ReadDevice(kFrame.size()), kFrame);
  EXPECT_NE(backend.ExitNotes().back().find("reconnected"), std::string::npos);
}

}  // namespace
}  // namespace host
