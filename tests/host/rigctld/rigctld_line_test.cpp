// A client's session against the real line to the rig, on the virtual
// clock: what Hamlib's client sends when it connects, line by line with its
// turn-around between them, and what reaches the port.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/line/rig_line.h"
#include "host/rigctld/rigctld_session.h"
#include "host/rigctld/rigctld_hamlib_connect.h"
#include "support/test_machine.h"

namespace host::rigctld {
namespace {

using testsupport::kMs;
using testsupport::kSecond;

// The cable to the rig: it keeps what it is given.
class Port : public ComBackend {
 public:
  void Transmit(uint8_t byte, int64_t time) override { wire.emplace_back(byte, time); }
  std::vector<std::pair<uint8_t, int64_t>> wire;
};

struct LineBench {
  explicit LineBench(rigsim::RigState start, ServeMode mode = {}) {
    RigLineConfig config;
    config.tracked_start = start;
    auto p = std::make_unique<Port>();
    port = p.get();
    line = std::make_unique<RigLine>(std::move(p), config);
    line->LineSettingsChanged(testsupport::RigLineSettings());
    session = std::make_unique<Session>(*line, "rigctld 127.0.0.1:40000", [this](std::string_view b) { out += b; },
                                        mode);
  }
  // The host's wait: the line and the session brought up to `until`, each
  // deadline met on time.
  void RunUntil(int64_t until) {
    while (now < until) {
      const int64_t next = std::min({line->NextDeadline(), session->NextDeadline(), until});
      now = std::max(now, next);
      line->Advance(now);
      session->Service(now);
      session->Resume(now);
    }
  }
  // One line from the client, once the session takes it; its answer.
  std::string Ask(const std::string& text) {
    const int64_t bound = now + 10 * kSecond;
    while (!session->Ready() && now < bound) RunUntil(now + kMs);
    out.clear();
    session->FeedLine(text, now);
    while (!session->Ready() && now < bound) RunUntil(now + kMs);
    RunUntil(now + 2 * kMs);  // the client reads it and sends the next
    return out;
  }

  Port* port = nullptr;
  std::unique_ptr<RigLine> line;
  std::string out;
  int64_t now = kSecond;
  std::unique_ptr<Session> session;
};

// Hamlib's client at connect, against the real line.
TEST(RigctldOnTheLine, AClientThatConnectsAndReadsCostsTheRigNoBlock) {
  for (const auto& c : testsupport::HamlibConnectSequences()) {
    SCOPED_TRACE(c.name);
    LineBench b(c.start, c.mode);
    EXPECT_NE(b.Ask("\\dump_state").find("\ndone\n"), std::string::npos);
    for (const auto& [line, reply] : c.exchange) EXPECT_EQ(b.Ask(line), reply) << line;
    b.RunUntil(b.now + 5 * kSecond);
    EXPECT_TRUE(b.port->wire.empty());
    EXPECT_TRUE(b.session->Idle());
    EXPECT_EQ(b.line->TrackedState(), c.start);
  }
}

// A selection that stays reaches the rig soon after the client made it:
// the hold, then the block (no CR LF for another program's).
TEST(RigctldOnTheLine, ASelectionThatStaysGoesOutPromptly) {
  LineBench b({});
  const int64_t asked = b.now;
  EXPECT_EQ(b.Ask("V VFOB"), "RPRT 0\n");
  EXPECT_EQ(b.Ask("f"), "14000000\n");
  b.RunUntil(b.now + kSecond);
  ASSERT_EQ(b.port->wire.size(), 5u);
  EXPECT_EQ(b.port->wire.front().first, 0x00);
  EXPECT_EQ(b.port->wire.back().first, 0x05);
  EXPECT_EQ(b.port->wire.front().second, asked + Session::kSelectionHold);
  EXPECT_EQ(b.line->TrackedState().active, rigsim::Vfo::B);
  EXPECT_TRUE(b.session->Idle());
}

}  // namespace
}  // namespace host::rigctld
