/*
 * Checks what the simulated rig makes of the bytes it receives, and when. The sim backend is
 * plugged in as the line of COM1, and a handler on its model collects an event for what the rig
 * decodes, drops or refuses. Time is the test host's: Idle lets it pass and Service then gives the
 * backend its turn, so both must run in a loop before the events mean anything. A separate table
 * test needs no machine and checks how line settings are described, judged readable and timed.
 */
#include "host/devices/sim_backend.h"

#include <gtest/gtest.h>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "seriallink/serial_link.h"
#include "rigsim/cat_protocol.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;

constexpr int64_t kCharacter = testsupport::kRigCharacter;

// Sets just these four fields; the rest, lcr among them, keep their defaults.
pc::LineSettings Line(uint16_t divisor, uint8_t data_bits, char parity, uint8_t stop_bits) {
  pc::LineSettings s;
  s.divisor = divisor;
  s.data_bits = data_bits;
  s.parity = parity;
  s.stop_bits = stop_bits;
  return s;
}

TEST(SimBackendLineTest, DescribesTheLineAndKnowsWhatTheRigReads) {
  struct {
    pc::LineSettings line;
    std::string text;
    bool readable;
    int64_t character_ns;
  } cases[] = {
      {Line(24, 8, 'N', 2), "4800 8N2", true, 2'291'666},
      {Line(24, 8, 'N', 1), "4800 8N1", false, 2'083'333},
      {Line(12, 8, 'N', 2), "9600 8N2", false, 1'145'833},
      {Line(24, 7, 'E', 2), "4800 7E2", false, 2'291'666},
      // 1.5 stop bits: 7.5 bit times in all.
      {Line(1047, 5, 'N', 2), "110.0 5N1.5", false, 15LL * 1047 * 1'000'000'000 / (2 * 115200)},
      // A divisor never written counts as 65536.
      {Line(0, 8, 'N', 2), "not set", false, 11LL * 65536 * 1'000'000'000 / 115200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pc::DescribeLine(c.line), c.text);
    EXPECT_EQ(rigsim::RigCanRead(c.line), c.readable);
    // Whole nanoseconds, rounded down: divisor 24 gives 115200 / 24 = 4800 baud, and 8N2 takes 1 +
    // 8 + 2 = 11 bits, so 2,291,666.67 becomes 2,291,666. 7E2 lasts just as long but is not
    // readable, so the duration alone does not decide that.
    EXPECT_EQ(c.line.CharacterTime(), c.character_ns);
  }
}

// The console's own frames, through the driver and the modelled UART, into
// the simulated rig.
class SimBackendMachineTest : public ::testing::Test {
 protected:
  SimBackendMachineTest() : tm_(Options(&sim_)), state_(tm_.machine()) {
    sim_.model().SetEventHandler([this](const rigsim::Event& e) { events_.push_back(e); });
    seriallink::LinkSetUp(tm_.machine(), state_.link, state_.link_config);
    console::BuildBcdTable(state_.bcd_table);
  }

  static TestMachine::Options Options(pc::SerialLine* line) {
    TestMachine::Options o;
    o.com1_line = line;
    return o;
  }

  // Lets the machine run until `time`, giving the backend its service calls
  // as the host's wait loop would.
  void RunUntil(int64_t time) {
    pc::Machine& m = tm_.machine();
    // Stops at the first step that reaches `time`, so the clock may end a little past it.
    while (tm_.host().Now() < time) {
      m.Idle();
      sim_.Service(*m.uart(0), tm_.host().Now());
    }
  }

  std::vector<std::string> Words() const {
    std::vector<std::string> w;
    for (const auto& e : events_) w.push_back(e.words);
    return w;
  }

  // The order matters: tm_ is built with the address of sim_, and state_ from the machine in tm_,
  // so each must be declared after what it uses. Destruction in reverse then keeps sim_ alive as
  // long as the machine.
  SimBackend sim_;
  TestMachine tm_;
  console::ConsoleState state_;
  std::vector<rigsim::Event> events_;
};

TEST_F(SimBackendMachineTest, FramesASecondApartAreDecodedAtTheirArrival) {
  const int64_t start = tm_.host().Now();
  console::SendFrequency(state_, "01420000");
  RunUntil(start + kSecond);
  console::SendCommand(state_, console::CatOpcode::Split);
  RunUntil(start + 2 * kSecond);

  const std::vector<std::string> expected = {"SET FREQ 14.20000", "dropped 0D 0A", "SPLIT ON",
                                             "dropped 0D 0A"};
  EXPECT_EQ(Words(), expected);
  ASSERT_EQ(events_.size(), 4u);
  // The opcode is the fifth byte; it has arrived when its stop bits have.
  EXPECT_EQ(events_[0].time, start + 5 * kCharacter);
  // The rig takes five of the seven bytes as a block; 0D 0A start another that never fills, and
  // are dropped one block timeout after the last byte arrived.
  EXPECT_EQ(events_[1].time, start + 7 * kCharacter + rigsim::kDefaultBlockTimeout);
  // The state counts in units of 10 Hz: 1,420,000 is 14.20000 MHz.
  EXPECT_EQ(sim_.model().state().vfo[0], 1'420'000u);
  EXPECT_TRUE(sim_.model().state().split);
  EXPECT_EQ(sim_.NextDeadline(), pc::kNever);
}

TEST_F(SimBackendMachineTest, BackToBackFramesMisframeAtTheRig) {
  console::SendFrequency(state_, "01420000");
  console::SendCommand(state_, console::CatOpcode::Split);
  RunUntil(tm_.host().Now() + kSecond);
  // Fourteen bytes arrive without a pause. The first five set the frequency; the next block is 0D
  // 0A 00 00 00, whose fifth byte reads as opcode 00; the last four, 00 01 0D 0A, are too few and
  // time out.
  const std::vector<std::string> expected = {"SET FREQ 14.20000", "unknown opcode 00", "dropped 00 01 0D 0A"};
  EXPECT_EQ(Words(), expected);
  EXPECT_FALSE(sim_.model().state().split);
}

TEST_F(SimBackendMachineTest, AnotherLineFormatIsReportedOnceAndNotDecoded) {
  state_.link.SetSpeed(9600);
  console::SendCommand(state_, console::CatOpcode::Split);
  console::SendCommand(state_, console::CatOpcode::Clarifier);
  RunUntil(tm_.host().Now() + kSecond);
  EXPECT_EQ(Words(), std::vector<std::string>{"line 9600 8N2: rig expects 4800 8N2"});
  EXPECT_EQ(sim_.model().state(), rigsim::RigState{});

  // Taken before the speed changes, as the change alone, with no byte sent, must give a new
  // version.
  const uint64_t version = sim_.PanelVersion();
  state_.link.SetSpeed(4800);
  EXPECT_NE(sim_.PanelVersion(), version);
  console::SendCommand(state_, console::CatOpcode::Split);
  RunUntil(tm_.host().Now() + kSecond);
  EXPECT_TRUE(sim_.model().state().split);
  const auto panel = sim_.PanelLines(0);
  ASSERT_GE(panel.size(), 2u);
  EXPECT_EQ(panel[1], " line 4800 8N2");
  for (const auto& l : panel) EXPECT_LE(l.size(), static_cast<size_t>(SimBackend::kDefaultPanelWidth));
}

// Pacing below the rig's block timeout leaves the frames whole; a gap
// longer than the timeout makes the rig drop every byte on its own.
TEST(SimBackendPacingTest, GapsShorterThanTheBlockTimeoutKeepFramesWhole) {
  struct {
    int64_t gap;
    std::vector<std::string> words;
  } cases[] = {
      {50 * kMs, {"SPLIT ON", "dropped 0D 0A"}},
      {150 * kMs, {"dropped 00", "dropped 00", "dropped 00", "dropped 00", "dropped 01", "dropped 0D",
                   "dropped 0A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    SimBackend sim;
    std::vector<std::string> words;
    sim.model().SetEventHandler([&](const rigsim::Event& e) { words.push_back(e.words); });
    TestMachine::Options o;
    o.com1_line = &sim;
    o.com_min_gap = c.gap;
    TestMachine tm(o);
    console::ConsoleState state(tm.machine());
    seriallink::LinkSetUp(tm.machine(), state.link, state.link_config);
    console::SendCommand(state, console::CatOpcode::Split);
    // The limit is counted from the clock's zero. Seven bytes 150 ms apart need about a second,
    // which leaves time for the last one to be dropped too.
    while (tm.host().Now() < 3 * kSecond) {
      tm.machine().Idle();
      sim.Service(*tm.machine().uart(0), tm.host().Now());
    }
    EXPECT_EQ(words, c.words);
  }
}

}  // namespace
}  // namespace host
