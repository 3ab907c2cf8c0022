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
#include "support/session_on_line.h"
#include "support/test_machine.h"

namespace host::rigctld {
namespace {

using testsupport::kMs;
using testsupport::kSecond;

// A client's session on the line, the tracked rig starting from `start`.
struct LineBench : testsupport::SessionOnLine {
  explicit LineBench(rigsim::RigState start, ServeMode mode = {}) {
    RigLineConfig config;
    config.tracked_start = start;
    Connect(config, mode);
  }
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
