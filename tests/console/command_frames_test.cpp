// The rig's command frames, byte for byte on the modelled wire.
#include "console/command_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using console::CatOpcode;
using testsupport::kMs;
using testsupport::TestMachine;

using Bytes = std::vector<uint8_t>;

// Queues command frames on an emulated serial link and compares the bytes that reach the wire, and
// checks the number-to-text conversions separately as plain functions. The constructor fills the
// packed-digit table and opens the link before a test sends anything. A send goes into the link's
// queue, and Wire() runs the machine until that queue has drained, then returns what com1
// recorded. The recording builds up over a test until it is cleared, so a later frame is found
// behind the earlier ones.
class CommandFramesTest : public ::testing::Test {
 protected:
  CommandFramesTest() {
    console::BuildBcdTable(state_.bcd_table);
    // Starts at -1 so that the check for 0 passes only if the open call itself reported success.
    int16_t status = -1;
    state_.link.SerialOpen(1, 1024, 128, &status);
    EXPECT_EQ(status, 0);
    state_.link.SetSpeed(4800);
    state_.link.SetLineFormat("N", 8, 2);
  }
  // Lets virtual time run until everything queued is on the wire.
  Bytes Wire() {
    pc::Machine& m = tm_.machine();
    // Both conditions are needed: the queue can be empty while the UART is still shifting out the
    // last byte.
    while (state_.link.TransmitCount() > 0 ||
           !(m.In(0x3F8 + pc::Uart8250::kLsr) & pc::uart::kLsrTransmitterEmpty))
      m.Idle();
    return tm_.com1().Values();
  }

  // Must stay declared before state_, which is constructed from its machine.
  TestMachine tm_;
  console::ConsoleState state_{tm_.machine()};
};

TEST(BcdTableTest, PackedDigits) {
  console::BcdTable table{};
  console::BuildBcdTable(table);
  EXPECT_EQ(table[0], 0x00);
  EXPECT_EQ(table[9], 0x09);
  EXPECT_EQ(table[10], 0x10);
  // Tens go in the high four bits and units in the low four, so 42 becomes 0x42, which is 66 as a
  // plain number.
  EXPECT_EQ(table[42], 0x42);
  EXPECT_EQ(table[99], 0x99);
}

TEST_F(CommandFramesTest, CommandFrameIsSevenBytes) {
  const struct {
    CatOpcode opcode;
    uint8_t byte;
  } cases[] = {
      {CatOpcode::Split, 1},    {CatOpcode::Up500k, 7},     {CatOpcode::Down500k, 8},
      {CatOpcode::VfoAB, 5},    {CatOpcode::MemoryToVfo, 6}, {CatOpcode::SwapVfoMemory, 11},
  };
  Bytes expected;
  for (const auto& c : cases) {
    console::SendCommand(state_, c.opcode);
    expected.insert(expected.end(), {0, 0, 0, 0, c.byte, 13, 10});
  }
  // Compared once after all six sends, so the order of the frames and the absence of stray bytes
  // between them are checked too.
  EXPECT_EQ(Wire(), expected);
}

TEST(DecimalTextTest, SinglePrecisionValues) {
  float drifted = 14.2f;
  // Floats near 14.2 lie about 0.00000095 apart, so each addition is rounded to ten such steps,
  // about 0.0000095. A hundred of them add about 0.00095 instead of 0.001, hence 14.20095 in the
  // table.
  for (int i = 0; i < 100; ++i) drifted += 0.00001f;
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {14.2f, " 14.2"},         {7.1f, " 7.1"},   {0.5f, " .5"},          {29.99999f, " 29.99999"},
      {14.0f, " 14"},           {7.0f, " 7"},     {7.123456f, " 7.123456"}, {drifted, " 14.20095"},
      {9.999999f, " 9.999999"}, {0.99999999f, " 1"}, {21.305f, " 21.305"},
  };
  for (const auto& c : cases) EXPECT_EQ(console::DecimalText(c.value), c.text) << c.text;
}

// At seven digits, 1048576.5 tells half-up from half-to-even, which would give 1048576. A minus
// sign takes the place of the leading blank.
TEST(DecimalTextTest, HalfUpOnTheExactExpansion) {
  // The digits of the stored value decide, not those of the shortest text
  // that reads back as it: 1.0000005f is 1.00000047..., 0.12345675f is
  // 0.12345674..., 0.30000015f is 0.30000016...
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0000005f, " 1"},
      {0.12345675f, " .1234567"},
      {0.30000015f, " .3000002"},
      {1048576.5f, " 1048577"},  // exactly half: up
      {-2.5f, "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(console::DecimalText(c.value), c.text) << c.text;
}

// The digits count 10 Hz units, padded to eight: 14.2 gives 1420000, hence 01420000. Extra
// precision is cut, not rounded: 7.123456 is 712345.6 units and gives 00712345.
TEST(FrequencyDigitsTest, FromFrequency) {
  const struct {
    float frequency;
    const char* digits;
  } cases[] = {
      {14.2f, "01420000"}, {7.1f, "00710000"},     {0.5f, "00050000"}, {29.99999f, "02999999"},
      {14.0f, "01400000"}, {7.0f, "00700000"},     {7.123456f, "00712345"},
  };
  for (const auto& c : cases) EXPECT_EQ(console::ToFrequencyDigits(c.frequency), c.digits) << c.digits;
}

TEST_F(CommandFramesTest, FrequencyFrames) {
  const struct {
    const char* digits;
    Bytes wire;
  } cases[] = {
      {"01420000", {0x00, 0x00, 0x42, 0x01, 10, 13, 10}},
      {"02999999", {0x99, 0x99, 0x99, 0x02, 10, 13, 10}},
      {"00700000", {0x00, 0x00, 0x70, 0x00, 10, 13, 10}},
      {"00050000", {0x00, 0x00, 0x05, 0x00, 10, 13, 10}},
      {"00712345", {0x45, 0x23, 0x71, 0x00, 10, 13, 10}},
      // Columns 1-8 of a channel line: the rest of the line is not looked at.
      {"01420000 20m calling", {0x00, 0x00, 0x42, 0x01, 10, 13, 10}},
      // Pairs that are not two digits: what the text-to-number rule makes of them.
      {"ab 1  .5", {0x00, 0x00, 0x01, 0x00, 10, 13, 10}},
      {"0142", {0x00, 0x00, 0x42, 0x01, 10, 13, 10}},
  };
  for (const auto& c : cases) {
    tm_.com1().Clear();
    // The pairs go out last first: 00712345 splits into 00 71 23 45 and is sent as 45 23 71 00. In
    // "ab 1  .5" only the pair " 1" yields a nonzero byte, and the pairs missing from "0142" count
    // as zero.
    console::SendFrequency(state_, c.digits);
    EXPECT_EQ(Wire(), c.wire) << c.digits;
  }
}

TEST_F(CommandFramesTest, FrequencyFromTheConsoleValue) {
  console::SendFrequency(state_, console::ToFrequencyDigits(7.123456f));
  EXPECT_EQ(Wire(), (Bytes{0x45, 0x23, 0x71, 0x00, 10, 13, 10})) << "the sixth digit is dropped";
}

TEST_F(CommandFramesTest, MinusSignInAPairSendsNoFrame) {
  // The minus sign falls in the second, first and fourth pair in turn, so a bad pair at either end
  // suppresses the whole frame.
  for (const char* digits : {"01-10000", "-1420000", "014200-9"})
    console::SendFrequency(state_, digits);
  EXPECT_EQ(Wire(), Bytes{});
  console::SendFrequency(state_, "01420000");
  EXPECT_EQ(Wire().size(), 7u) << "the next good frame still goes";
}

TEST_F(CommandFramesTest, PauseBeforeTheCommand) {
  const int64_t start = tm_.host().Now();
  console::SendCommandAfterPause(state_, CatOpcode::VfoToMemory);
  const auto& bytes = tm_.com1().bytes();
  ASSERT_FALSE(bytes.empty());
  // 18 ticks of the 18.2 Hz timer, give or take the first tick's phase.
  EXPECT_GE(bytes.front().time - start, 17 * 54925439);
  // Together the bounds allow roughly 0.934 to 0.989 seconds, measured to the start of the first
  // byte and not to the return of the call.
  EXPECT_LE(bytes.front().time - start, 18 * 54925440);
  EXPECT_EQ(Wire(), (Bytes{0, 0, 0, 0, 3, 13, 10}));
}

TEST_F(CommandFramesTest, KeyShortensThePauseAndStaysInTheBuffer) {
  const int64_t start = tm_.host().Now();
  tm_.KeyAt(start + 300 * kMs, testsupport::keys::Char('x'));
  console::SendCommandAfterPause(state_, CatOpcode::MrVfo);
  const auto& bytes = tm_.com1().bytes();
  ASSERT_FALSE(bytes.empty());
  // The 60 ms allowance is slightly more than one timer tick of about 55 ms.
  EXPECT_LT(bytes.front().time - start, 300 * kMs + 60 * kMs);
  uint16_t word = 0;
  // The key test only peeks, so the key is still waiting when the second pause begins.
  ASSERT_TRUE(tm_.machine().BiosKeyTest(&word));
  EXPECT_EQ(word & 0xFF, 'x');
  // Only that one pause was shortened: the next waits its full second.
  const int64_t second = tm_.host().Now();
  console::SendCommandAfterPause(state_, CatOpcode::MrVfo);
  // Index 7 is the first byte of the second frame, because the first frame's seven bytes are still
  // in the recording.
  EXPECT_GE(tm_.com1().bytes()[7].time - second, 17 * 54925439);
  EXPECT_EQ(Wire(), (Bytes{0, 0, 0, 0, 2, 13, 10, 0, 0, 0, 0, 2, 13, 10}));
}

}  // namespace
