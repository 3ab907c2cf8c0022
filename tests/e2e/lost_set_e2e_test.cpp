// A set lost with its network port: the built vorad with COM1 served by a
// real ser2net through a forwarder that closes (FIN) or resets (RST) the
// connection once it has passed on the block of a program's `F`, at once
// or up to 150 ms later, as a router on the way or a restarted server does.
// Whatever the moment, what the program is told and what every client reads
// after agree with the rig: the set answered `RPRT 0` reached the rig and its
// frequency is read back; a set answered with a failure leaves VFO A's
// frequency unknown (`RPRT -11`), never the old one nor the new, until a
// command sets it; after the reconnect a set works again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "e2e/vorad_session.h"
#include "support/ser2net_server.h"
#include "support/tcp_proxy.h"

namespace {

using e2e::VoradSession;
using testsupport::Ser2Net;
using testsupport::TcpProxy;
using namespace std::chrono_literals;

const std::vector<uint8_t> kTo14200 = {0x00, 0x00, 0x42, 0x01, 0x0A};
const std::vector<uint8_t> kTo7050 = {0x00, 0x50, 0x70, 0x00, 0x0A};

struct Path {
  const char* name;
  bool rfc2217;
  TcpProxy::Cut cut;
};

void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

class LostSet : public testing::TestWithParam<Path> {};

// A request and its one-line answer without its line end, vorad's terminal
// read meanwhile.
std::string Answer(VoradSession& s, e2e::RigctldClient& c, const std::string& request) {
  std::string line = e2e::Ask(s, c, request);
  if (line.ends_with('\n')) line.pop_back();
  return line;
}

// The end of what the line recorded, for a failure's message.
std::string Trace(const VoradSession& s) {
  std::ifstream in(s.directory() / "trace.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return "the trace's end:\n" + text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
}

bool Holds(const std::vector<uint8_t>& wire, const std::vector<uint8_t>& block) {
  return std::search(wire.begin(), wire.end(), block.begin(), block.end()) != wire.end();
}

TEST_P(LostSet, TheAnswerAndEveryReadAfterAgreeWithTheRig) {
  if (!testsupport::HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  const Path& path = GetParam();
  Ser2Net server(path.rfc2217);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.WaitListening());
  TcpProxy proxy(server.port());
  ASSERT_TRUE(proxy.ok());
  VoradSession::Options o;
  o.args = {std::string("--com1=") + (path.rfc2217 ? "rfc2217" : "tcp") + ":127.0.0.1:" + std::to_string(proxy.port()),
            "--no-mouse", "--rigctld=127.0.0.1:0",
            "--rig=vfo-a,vfo-mode,split-off,lock-off,clar-off", "--trace=trace.txt"};
  VoradSession s(o);
  ASSERT_TRUE(s.started());
  const int rigctld = s.RigctldPort();
  ASSERT_GT(rigctld, 0) << s.output();
  e2e::ToMainMenu(s);
  e2e::RigctldClient client(rigctld);
  ASSERT_TRUE(client.connected());

  // What the rig has read since the round began.
  std::vector<uint8_t> rig;
  const auto rig_holds = [&](const std::vector<uint8_t>& block) {
    return s.WaitFor([&] {
      const std::vector<uint8_t> more = server.TakeDevice();
      rig.insert(rig.end(), more.begin(), more.end());
      return Holds(rig, block);
    });
  };
  ASSERT_EQ(Answer(s, client, "F 7050000"), "RPRT 0");
  ASSERT_TRUE(rig_holds(kTo7050));

  int carried = 0, failed = 0, failed_but_arrived = 0;
  for (int delay_ms : {0, 0, 2, 10, 40, 80, 150}) {
    SCOPED_TRACE("cut " + std::to_string(delay_ms) + " ms after the block");
    rig.clear();
    const int connections = proxy.connections();
    const int cuts = proxy.cuts();
    proxy.CutAfter(kTo14200, std::chrono::milliseconds(delay_ms), path.cut);
    const std::string answer = Answer(s, client, "F 14200000");
    ASSERT_TRUE(answer == "RPRT 0" || answer.rfind("RPRT -", 0) == 0) << answer;
    const bool done = answer == "RPRT 0";
    const std::string expected = done ? "14200000" : "RPRT -11";
    if (done) {
      ++carried;
      EXPECT_TRUE(rig_holds(kTo14200)) << "answered RPRT 0, the rig never got the block";
    } else {
      ++failed;
    }
    EXPECT_EQ(Answer(s, client, "f"), expected);
    // Through the cut and the reconnect, however often it is asked.
    ASSERT_TRUE(s.WaitFor([&] {
      EXPECT_EQ(Answer(s, client, "f"), expected);
      return proxy.cuts() > cuts && proxy.connections() > connections;
    })) << "no reconnect";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Answer(s, client, "f"), expected);
    if (!done) {
      const std::vector<uint8_t> more = server.TakeDevice();
      rig.insert(rig.end(), more.begin(), more.end());
      if (Holds(rig, kTo14200)) ++failed_but_arrived;
    }

    // A new set on the new connection reaches the rig and is read back.
    // The proxy has the connection a moment before vorad sees it made, and
    // a set meanwhile is refused with nothing sent; nothing is claimed then.
    EXPECT_TRUE(s.WaitFor([&] {
      if (Answer(s, client, "F 7050000") == "RPRT 0") return true;
      const std::string after = Answer(s, client, "f");
      EXPECT_TRUE(after == expected || after == "RPRT -11") << after;
      return false;
    })) << Trace(s);
    EXPECT_TRUE(rig_holds(kTo7050));
    EXPECT_EQ(Answer(s, client, "f"), "7050000");
    if (HasFatalFailure()) return;
  }
  RecordProperty("carried", carried);
  RecordProperty("failed", failed);
  RecordProperty("failed_but_arrived", failed_but_arrived);
  std::printf("[ %s ] carried %d, failed %d (of them the rig got %d)\n", path.name, carried, failed,
              failed_but_arrived);

  s.Type("q");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, LostSet,
                         testing::Values(Path{"TcpFin", false, TcpProxy::Cut::Fin},
                                         Path{"TcpReset", false, TcpProxy::Cut::Reset},
                                         Path{"Rfc2217Fin", true, TcpProxy::Cut::Fin},
                                         Path{"Rfc2217Reset", true, TcpProxy::Cut::Reset}),
                         [](const testing::TestParamInfo<Path>& p) { return std::string(p.param.name); });

}  // namespace
