// The runtime helpers: text to number, key strings, the keyboard poll and the time of day.
#include <gtest/gtest.h>

#include <cmath>

#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;

TEST(TextToNumberTest, ConvertsAsTheConsoleReadsNumbers) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"14.2", 14.2},
      {"  \t\n7", 7.0},          // leading blanks, tabs and line feeds
      {"1 4 . 2 0", 14.2},       // blanks inside are ignored
      {"- 5", -5.0},
      {"-3.5", -3.5},
      {"+2", 2.0},
      {"1.2.3", 1.2},            // a second point ends the number
      {"14.2MHz", 14.2},
      {"12,5", 12.0},
      {"1E3", 1000.0},
      {"1D3", 1000.0},           // D, the double-precision exponent
      {"2.5e-1", 0.25},
      {"1e+2", 100.0},
      {"1 E 2", 100.0},
      {"3E", 3.0},               // an exponent without digits adds nothing
      {"3E-", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"", 0.0},
      {".", 0.0},
      {"-", 0.0},
      {"abc", 0.0},              // no leading number
      {"E5", 0.0},
      {"\t-", 0.0},
      {"x14.2", 0.0},
      {"1e-400", 0.0},
      {"0029.99999", 29.99999},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(pc::TextToNumber(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextToNumberTest, EdgesOfTheRange) {
  EXPECT_TRUE(std::isinf(pc::TextToNumber("1E400")));
  EXPECT_GT(pc::TextToNumber("1E400"), 0.0);
  EXPECT_LT(pc::TextToNumber("-1E400"), 0.0);
  // A zero never comes back negative, so it never shows as "-0".
  EXPECT_FALSE(std::signbit(pc::TextToNumber("-0")));
  EXPECT_FALSE(std::signbit(pc::TextToNumber("-0.000")));
  // Rounded to single precision, as the working frequency holds it.
  EXPECT_EQ(static_cast<float>(pc::TextToNumber("14.2")), 14.2f);
}

TEST(UpperKeyStringTest, ChangesOnlyLettersAToZ) {
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {"a", "A"},
      {"Z", "Z"},
      {"z{", "Z{"},
      {"", ""},
      {std::string("\x82"), std::string("\x82")},       // e acute stays
      {std::string{'\0', 'h'}, std::string{'\0', 'H'}},  // scan code 104 changes too
      {std::string{'\0', 'H'}, std::string{'\0', 'H'}},
  };
  for (const auto& c : cases) EXPECT_EQ(pc::UpperKeyString(c.key), c.expected);
}

TEST(TimeOfDayTest, SecondsSinceMidnightWithHundredths) {
  TestMachine tm;
  tm.host().SetWallClock(3600.25);
  EXPECT_FLOAT_EQ(pc::TimeOfDay(tm.machine()), 3600.25f);
}

TEST(TimeOfDayTest, FallsBackToZeroAtMidnight) {
  TestMachine tm;
  tm.host().SetWallClock(86399.5);
  EXPECT_FLOAT_EQ(pc::TimeOfDay(tm.machine()), 86399.5f);
  pc::Pause(tm.machine(), 1);
  const float after = pc::TimeOfDay(tm.machine());
  EXPECT_GE(after, 0.0f);
  EXPECT_LT(after, 1.0f);
}

class PollKeyTest : public ::testing::Test {
 protected:
  TestMachine tm;
};

TEST_F(PollKeyTest, GivesKeyStringsAndTakesTheKey) {
  tm.KeyAt(0, testsupport::keys::Char('a'));
  tm.KeyAt(0, testsupport::keys::PgDn());
  tm.KeyAt(0, {0x48, 0xE0});  // the grey Up key of an enhanced keyboard
  tm.KeyAt(0, {0, 0xE0});     // character 224 typed on the numeric pad
  tm.machine().Idle();
  EXPECT_EQ(pc::PollKey(tm.machine()), "a");
  EXPECT_EQ(pc::PollKey(tm.machine()), (std::string{'\0', 'Q'}));
  EXPECT_EQ(pc::PollKey(tm.machine()), (std::string{'\0', 'H'}));
  EXPECT_EQ(pc::PollKey(tm.machine()), "\xE0");
  EXPECT_EQ(pc::PollKey(tm.machine()), "");
  EXPECT_TRUE(tm.machine().keyboard().BufferEmpty());
}

TEST_F(PollKeyTest, AnswersAtOnceThenSleepsWhenPolledAgain) {
  // The first poll that finds nothing takes no time.
  EXPECT_EQ(pc::PollKey(tm.machine()), "");
  EXPECT_EQ(tm.host().Now(), 0);
  // Polling again in the same tick sleeps to the next event, no further.
  const int64_t tick = tm.machine().timer().NextTickTime();
  EXPECT_EQ(pc::PollKey(tm.machine()), "");
  EXPECT_EQ(tm.host().Now(), tick);

  // A key that arrives during such a sleep is returned by the same poll.
  const int64_t key_time = tm.host().Now() + 20 * kMs;
  tm.KeyAt(key_time, testsupport::keys::Char('q'));
  EXPECT_EQ(pc::PollKey(tm.machine()), "q");
  EXPECT_EQ(tm.host().Now(), key_time);
}

TEST_F(PollKeyTest, APollAfterOtherWorkAnswersAtOnce) {
  // As memory stepping does: a pause, one poll, a pause...
  for (int round = 1; round <= 3; ++round) {
    pc::Pause(tm.machine(), 3);
    const int64_t pause_end = tm.host().Now();
    EXPECT_EQ(pc::PollKey(tm.machine()), "");
    EXPECT_EQ(tm.host().Now(), pause_end) << "round " << round;
    EXPECT_EQ(tm.machine().timer().ticks(), round * 55u);
  }
}

TEST_F(PollKeyTest, ABusyPollLoopSleepsTickByTick) {
  for (int poll = 0; poll < 40; ++poll) ASSERT_EQ(pc::PollKey(tm.machine()), "");
  // The first poll answered at once, each one after it slept one tick.
  EXPECT_EQ(tm.machine().timer().ticks(), 39u);
  EXPECT_GE(tm.host().Now(), pc::Timer::TickTime(39));
  EXPECT_LE(tm.host().Now(), pc::Timer::TickTime(39) + 1);
}

}  // namespace
