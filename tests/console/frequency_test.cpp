// Frequency entry and fine tuning, through the main menu's item 8: what is
// sent, what is shown, and how the feature moves between prompt and tuning.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/frequency.h"
#include "console_session.h"

namespace {

using consoletest::Concat;
using consoletest::CommandBytes;
using consoletest::ConsoleSession;
using consoletest::FrequencyBytes;
using testsupport::kMs;
namespace keys = testsupport::keys;

// The tuned-frequency display and the unit after it: row 4, columns 29-41.
std::string TunedDisplay(const ConsoleSession& s) { return s.tm.Row(4).substr(28, 13); }
// The entry field, row 4, columns 7-14.
std::string EntryField(const ConsoleSession& s) { return s.tm.Row(4).substr(6, 8); }

void ChooseFrequency(ConsoleSession& s) { s.Type("8"); }

// --- Typed entry -------------------------------------------------------------

struct EntryCase {
  const char* name;
  std::vector<pc::KeyStroke> keys;  // into the field, Enter included
  const char* sent;                 // FrequencyDigits, or nullptr: nothing sent
  float frequency;                  // Frequency afterwards
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class FrequencyEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(FrequencyEntry, ConvertsChecksAndSends) {
  const EntryCase& c = GetParam();
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  for (const pc::KeyStroke& k : c.keys) s.Key(k);
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.Sent(), c.sent ? FrequencyBytes(c.sent) : std::vector<uint8_t>{});
  EXPECT_EQ(s.state.frequency, c.frequency);
  // An entry leaves the tuned display as the main screen drew it.
  EXPECT_EQ(TunedDisplay(s), " 14.22000 Mhz");
}

pc::KeyStroke K(char c) { return keys::Char(c); }

INSTANTIATE_TEST_SUITE_P(
    Typed, FrequencyEntry,
    ::testing::Values(
        EntryCase{"EnterOnTheDefault", {keys::Enter()}, "01420000", 14.2f},
        EntryCase{"EscOnTheDefault", {keys::Esc()}, "01420000", 14.2f},
        EntryCase{"OverwriteLeavesTheRest", {K('3'), K('.'), K('5'), keys::Enter()}, "00352000", 3.52f},
        EntryCase{"CtrlEndBlanksTheRest",
                  {K('3'), K('.'), K('5'), keys::CtrlEnd(), keys::Enter()},
                  "00350000",
                  3.5f},
        // 1 4.2000: Del at the last place, Ctrl+Backspace at the first and a
        // 1 inserted before the blank.
        EntryCase{"BlankInsideIsSkipped",
                  {keys::End(), keys::Left(), keys::Del(), keys::Home(), keys::CtrlBackspace(),
                   keys::Ins(), K('1'), keys::Enter()},
                  "01420000",
                  14.2f},
        EntryCase{"SecondPointEndsTheNumber", {K('7'), K('.'), keys::Enter()}, "00700000", 7.0f},
        EntryCase{"LowerBoundAccepted", {K('.'), K('5'), keys::Tab()}, "00050000", 0.5f},
        EntryCase{"BelowOneWithLeadingZero", {K('0'), K('.'), K('5'), keys::Down()}, "00052000", 0.52f},
        EntryCase{"UpperBoundAccepted",
                  {K('2'), K('9'), K('.'), K('9'), K('9'), K('9'), K('9'), K('9'), keys::Enter()},
                  "02999999",
                  29.99999f},
        // Refused: kept in Frequency, nothing sent, and tuning follows,
        // which sends nothing either while the value is out of range.
        EntryCase{"AboveRangeRefused", {K('3'), K('0'), keys::Enter()}, nullptr, 30.2f},
        EntryCase{"BelowRangeRefused", {K('0'), K('.'), K('4'), keys::Enter()}, nullptr, 0.42f}),
    [](const ::testing::TestParamInfo<EntryCase>& row) { return std::string(row.param.name); });

TEST(FrequencyEntry, AcceptedEntryPutsTheCursorAtRow4Column4) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Key(keys::Enter());
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.tm.CursorRow(), 4);
  EXPECT_EQ(s.tm.CursorColumn(), 4);
  EXPECT_EQ(EntryField(s), "14.20000");
}

TEST(FrequencyEntry, FieldAtRow4FromColumn7WithNineExitKeys) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  std::vector<uint8_t> attributes;
  int row = 0, column = 0;
  s.tm.host().At(s.time + 50 * kMs, [&] {
    for (int c = 7; c <= 14; ++c) attributes.push_back(s.tm.Attr(4, c));
    row = s.tm.CursorRow();
    column = s.tm.CursorColumn();
  });
  // Ctrl+G and F1 would end a field with more exit keys; here they ring.
  s.Key(pc::KeyStroke{34, 7});
  s.Key(keys::F(1));
  s.Key(keys::PgUp());
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(attributes, std::vector<uint8_t>(8, 118));
  EXPECT_EQ(row, 4);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(s.tm.host().bells(), 2);
  EXPECT_EQ(s.Sent(), FrequencyBytes("01420000"));
}

TEST(FrequencyEntry, BlankFieldAsksAgainWithTheDefault) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Type("7");
  s.Key(keys::CtrlHome());
  s.Key(keys::Enter());
  std::string second_prompt;
  s.tm.host().At(s.time + 50 * kMs, [&] { second_prompt = EntryField(s); });
  s.Key(keys::Enter());
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(second_prompt, "14.20000");
  EXPECT_EQ(s.Sent(), FrequencyBytes("01420000"));
}

TEST(FrequencyEntry, RefusedValueIsTunedBackIntoRange) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Type("30");
  s.Key(keys::Enter());
  // 30.2, then 30.1 and 30 are refused; 29.9 is sent and shown.
  s.Type("AAA");
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.Sent(), FrequencyBytes("02990000"));
  EXPECT_EQ(TunedDisplay(s), " 29.9     Mhz");
}

// --- Fine tuning ---------------------------------------------------------------

struct StepCase {
  const char* name;
  pc::KeyStroke key;
  const char* shown;  // the nine cells of the tuned display
  const char* sent;   // FrequencyDigits
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class FineTuningStep : public ::testing::TestWithParam<StepCase> {};

// From 14.2 MHz, typed as the default: one key, one frame, one display.
TEST_P(FineTuningStep, FromFourteenTwo) {
  const StepCase& c = GetParam();
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Key(keys::Enter());
  s.Key(c.key);
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.Sent(), Concat({FrequencyBytes("01420000"), FrequencyBytes(c.sent)}));
  EXPECT_EQ(TunedDisplay(s), std::string(c.shown) + " Mhz");
  EXPECT_EQ(s.tm.Attr(4, 29), 112);
  EXPECT_EQ(s.tm.Attr(4, 37), 112);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FineTuningStep,
    ::testing::Values(
        StepCase{"B", keys::Char('B'), " 14.19999", "01419999"},
        StepCase{"n", keys::Char('n'), " 14.20001", "01420001"},
        StepCase{"v", keys::Char('v'), " 14.1999 ", "01419990"},
        StepCase{"M", keys::Char('M'), " 14.2001 ", "01420010"},
        StepCase{"Down", keys::Down(), " 14.1999 ", "01419990"},
        StepCase{"Up", keys::Up(), " 14.2001 ", "01420010"},
        StepCase{"c", keys::Char('c'), " 14.199  ", "01419900"},
        StepCase{"Comma", keys::Char(','), " 14.201  ", "01420100"},
        StepCase{"X", keys::Char('X'), " 14.195  ", "01419500"},
        StepCase{"Point", keys::Char('.'), " 14.205  ", "01420500"},
        StepCase{"z", keys::Char('z'), " 14.19   ", "01419000"},
        StepCase{"Slash", keys::Char('/'), " 14.21   ", "01421000"},
        StepCase{"A", keys::Char('A'), " 14.1    ", "01410000"},
        StepCase{"Apostrophe", keys::Char('\''), " 14.3    ", "01430000"},
        // Upper-cased before the extended-key test: h and p are Up and Down.
        StepCase{"AltF1IsUp", keys::AltF(1), " 14.2001 ", "01420010"},
        StepCase{"AltF9IsDown", keys::AltF(9), " 14.1999 ", "01419990"},
        // No step: the value is sent and shown again.
        StepCase{"Left", keys::Left(), " 14.2    ", "01420000"},
        StepCase{"Right", keys::Right(), " 14.2    ", "01420000"},
        StepCase{"PgUp", keys::PgUp(), " 14.2    ", "01420000"},
        StepCase{"F1", keys::F(1), " 14.2    ", "01420000"},
        StepCase{"Esc", keys::Esc(), " 14.2    ", "01420000"},
        StepCase{"Space", keys::Space(), " 14.2    ", "01420000"},
        StepCase{"Digit", keys::Char('5'), " 14.2    ", "01420000"},
        StepCase{"Enter", keys::Enter(), " 14.2    ", "01420000"}),
    [](const ::testing::TestParamInfo<StepCase>& row) { return std::string(row.param.name); });

TEST(FineTuning, HundredTenHertzStepsAreSinglePrecision) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Key(keys::Enter());
  for (int i = 0; i < 100; ++i) s.Key(keys::Char('N'), 50 * kMs);
  ASSERT_TRUE(s.Run().exhausted);
  // Ten units of 2^-20 MHz a press, not 10 Hz.
  EXPECT_EQ(TunedDisplay(s), " 14.20095 Mhz");
  const std::vector<uint8_t> sent = s.Sent();
  ASSERT_EQ(sent.size(), 101u * 7);
  EXPECT_EQ(std::vector<uint8_t>(sent.end() - 7, sent.end()), FrequencyBytes("01420095"));
}

TEST(FineTuning, TenHertzAtSevenMegahertz) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Type("7.05");
  s.Key(keys::CtrlEnd());
  s.Key(keys::Enter());
  s.Type("N");
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(TunedDisplay(s), " 7.05001  Mhz");
  EXPECT_EQ(s.Sent(), Concat({FrequencyBytes("00705000"), FrequencyBytes("00705001")}));
}

TEST(FineTuning, ShorterValueBlanksTheEndOfTheLongerOne) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Key(keys::Enter());
  s.Type("NB");
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.state.frequency, 14.2f);
  EXPECT_EQ(TunedDisplay(s), " 14.2     Mhz");
  EXPECT_EQ(s.Sent(), Concat({FrequencyBytes("01420000"), FrequencyBytes("01420001"),
                              FrequencyBytes("01420000")}));
}

TEST(FineTuning, UpperBoundRefusesAStepAndTakesItBack) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Type("29.99999");
  s.Key(keys::Enter());
  std::string after_refusal;
  s.Type("N");
  s.tm.host().At(s.time + 50 * kMs, [&] { after_refusal = TunedDisplay(s); });
  s.Type("B");
  ASSERT_TRUE(s.Run().exhausted);
  // 30 is neither sent nor shown; 29.99999 again is both.
  EXPECT_EQ(after_refusal, " 14.22000 Mhz");
  EXPECT_EQ(s.Sent(), Concat({FrequencyBytes("02999999"), FrequencyBytes("02999999")}));
  EXPECT_EQ(TunedDisplay(s), " 29.99999 Mhz");
}

TEST(FineTuning, LowerBoundRefusesAStepAndTakesItBack) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Type(".5");
  s.Key(keys::Enter());
  s.Type("B");  // 0.49999: refused
  s.Type("N");  // 0.5 exactly again
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.Sent(), Concat({FrequencyBytes("00050000"), FrequencyBytes("00050000")}));
  EXPECT_EQ(TunedDisplay(s), " .5       Mhz");
}

TEST(FineTuning, FPromptsAgainAndOLeavesToTheMenu) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Type("14.3");
  s.Key(keys::Enter());
  s.Type("n");           // 14.30001
  std::string prompt;
  s.Type("f");
  s.tm.host().At(s.time + 50 * kMs, [&] { prompt = EntryField(s); });
  s.Type("7");
  s.Key(keys::Enter());  // 74.20000: refused, tuning with it
  s.Type("o");           // out to the menu
  s.Type("1");           // split
  s.Type("8");           // straight to tuning: nothing on the way
  s.Type("/");           // 74.21: still refused
  s.Type("O");
  s.Type("2");           // MR/VFO
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(prompt, "14.20000");
  EXPECT_EQ(s.Sent(), Concat({FrequencyBytes("01430000"), FrequencyBytes("01430001"),
                              CommandBytes(1), CommandBytes(2)}));
  EXPECT_FLOAT_EQ(s.state.frequency, 74.21f);
}

TEST(FineTuning, RefusedThirtyFiveSendsNothingUntilBackInRange) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Type("35");
  s.Key(keys::CtrlEnd());
  s.Key(keys::Enter());
  // Every step key, up and down, and keys without a step: all out of range.
  s.Type("BNVMCX,.Z/A'");
  s.Key(keys::Up());
  s.Key(keys::Down());
  s.Key(keys::Left());
  s.Type(" 5");
  std::vector<uint8_t> sent_out_of_range;
  s.tm.host().At(s.time + 50 * kMs, [&] { sent_out_of_range = s.tm.com1().Values(); });
  // 100 kHz steps down until the value is back in range.
  for (int i = 0; i < 52; ++i) s.Key(keys::Char('A'), 20 * kMs);
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_TRUE(sent_out_of_range.empty());
  EXPECT_FALSE(s.Sent().empty());
  EXPECT_LE(s.state.frequency, 29.99999f);
  EXPECT_GT(s.state.frequency, 29.7f);
}

TEST(FineTuning, AfterAnAcceptedEntryItem8TunesAtOnce) {
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  s.Key(keys::Enter());  // 14.2
  s.Type("O");
  s.Type("8");           // no prompt: N steps at once
  s.Type("N");
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.Sent(), Concat({FrequencyBytes("01420000"), FrequencyBytes("01420001")}));
  EXPECT_EQ(TunedDisplay(s), " 14.20001 Mhz");
}

TEST(FineTuning, RoundTripsThroughThePromptDoNotPileUp) {
  // Many F and Enter round trips, then O: the menu answers as before.
  ConsoleSession s;
  s.PageOn();
  ChooseFrequency(s);
  constexpr int kTrips = 300;
  for (int i = 0; i < kTrips; ++i) {
    s.Key(keys::Enter(), 20 * kMs);
    s.Key(keys::Char('F'), 20 * kMs);
  }
  s.Key(keys::Enter(), 20 * kMs);
  s.Type("O5");
  ASSERT_TRUE(s.Run().exhausted);
  const std::vector<uint8_t> sent = s.Sent();
  ASSERT_EQ(sent.size(), (kTrips + 1) * 7u + 7u);
  EXPECT_EQ(std::vector<uint8_t>(sent.end() - 7, sent.end()), CommandBytes(7));
}

// The state machine's first decision.
TEST(FrequencyStart, PromptOnlyWhileNoFrequencyIsSet) {
  testsupport::TestMachine tm;
  console::ConsoleState state(tm.machine());
  EXPECT_EQ(console::StartTest(state), console::FrequencyStep::Prompt);
  state.frequency = 35.0f;  // a refused value counts as set
  EXPECT_EQ(console::StartTest(state), console::FrequencyStep::FineTune);
}

}  // namespace
