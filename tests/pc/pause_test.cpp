// The timed pause: its length in timer ticks and the key that ends it early.
#include <gtest/gtest.h>

#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

// Checks how many timer ticks pc::Pause lasts and which keyboard events cut it short. The tests
// schedule keys by host time, run the pause, then read the clock, the tick count and the key
// buffer. Each test gets its own machine, so absolute counts start from zero. The later tests put
// their own handlers in vectors 08h and 09h before the pause, to see that they are still called
// during it and are back in place after it.
class PauseTest : public ::testing::Test {
 protected:
  pc::Machine& m() { return tm.machine(); }
  int64_t now() { return tm.host().Now(); }
  TestMachine tm;
};

// The count is rounded to the nearest tick, not cut: 3 s is 54.6 ticks and gives 55, while 2 s is
// 36.4 and gives 36.
TEST(PauseTicksTest, EighteenAndAFifthTicksASecond) {
  struct Case {
    int seconds;
    int ticks;
  } cases[] = {{0, 0}, {1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {10, 182}};
  for (const auto& c : cases) EXPECT_EQ(pc::PauseTicks(c.seconds), c.ticks) << c.seconds << " s";
}

TEST_F(PauseTest, LastsItsTicksOnTheTimer) {
  // One machine serves the three rounds, so each compares differences from counts read just before
  // its pause.
  for (const int seconds : {1, 2, 3}) {
    const int expected = pc::PauseTicks(seconds);
    const uint64_t ticks_before = m().timer().ticks();
    const uint32_t bios_before = m().BiosTicks();
    pc::Pause(m(), seconds);
    EXPECT_EQ(m().timer().ticks() - ticks_before, static_cast<uint64_t>(expected)) << seconds << " s";
    // The pause chains to the BIOS handler: the tick count goes on.
    EXPECT_EQ(m().BiosTicks() - bios_before, static_cast<uint32_t>(expected)) << seconds << " s";
    // It ends at the tick itself, not some time after.
    EXPECT_GE(now(), pc::Timer::TickTime(m().timer().ticks()));
    EXPECT_LE(now() - pc::Timer::TickTime(m().timer().ticks()), 1) << seconds << " s";
  }
}

TEST_F(PauseTest, AKeyAlreadyWaitingDoesNotEndIt) {
  m().keyboard().Press(keys::Char('x'));
  // The key has to be in the buffer before the pause starts; one arriving during it would end it.
  m().Sync();
  ASSERT_EQ(m().keyboard().BufferCount(), 1);
  pc::Pause(m(), 1);
  EXPECT_EQ(m().timer().ticks(), 18u);
  EXPECT_EQ(pc::PollKey(m()), "x");
}

TEST_F(PauseTest, AKeyGoingDownEndsItAtOnceAndStaysInTheBuffer) {
  tm.KeyAt(300 * kMs, keys::Char('s'));
  pc::Pause(m(), 3);
  EXPECT_EQ(now(), 300 * kMs);
  EXPECT_EQ(pc::PollKey(m()), "s");
  EXPECT_EQ(pc::PollKey(m()), "");
}

TEST_F(PauseTest, AnExtendedKeyEndsItWithItsScanCodeKept) {
  tm.KeyAt(100 * kMs, keys::F(1));
  pc::Pause(m(), 2);
  EXPECT_EQ(now(), 100 * kMs);
  // Built from a character list because a string literal would stop at the leading NUL.
  EXPECT_EQ(pc::PollKey(m()), (std::string{'\0', 59}));
}

TEST_F(PauseTest, AModifierAloneEndsItAndLeavesNothingBehind) {
  for (const auto stroke : {keys::ShiftAlone(), keys::CtrlAlone()}) {
    // Taken from the current time, since the second stroke starts where the first pause ended: 500
    // ms, then 1000 ms.
    const int64_t at = now() + 500 * kMs;
    tm.KeyAt(at, stroke);
    pc::Pause(m(), 2);
    EXPECT_EQ(now(), at);
    EXPECT_TRUE(m().keyboard().BufferEmpty());
  }
}

// A handler the test can recognise in the vector table afterwards.
struct CountingHandler {
  int* calls;
  pc::InterruptVector chain;
  void operator()() const {
    ++*calls;
    if (chain.handler) chain.handler();
  }
};

TEST_F(PauseTest, ChainsToTheHandlersItFoundAndPutsThemBack) {
  int timer_calls = 0;
  int keyboard_calls = 0;
  // The old vector is read while the argument is built, before SetVector replaces it, so `chain`
  // holds the previous handler.
  m().SetVector(0x08, {CountingHandler{&timer_calls, m().GetVector(0x08)}, 0xFB});
  m().SetVector(0x09, {CountingHandler{&keyboard_calls, m().GetVector(0x09)}, 0xFB});
  tm.KeyAt(2 * kSecond, keys::Char('k'));
  pc::Pause(m(), 3);
  // The key at 2 s cuts the 55-tick pause short after 36.4 tick lengths, so 36 whole ticks.
  EXPECT_EQ(timer_calls, 36);   // every tick of the pause reached the old handler
  EXPECT_EQ(keyboard_calls, 1);
  EXPECT_EQ(pc::PollKey(m()), "k");
  // target() gives null for a callable of another type, so a pointer here means the test's own
  // handler is back.
  EXPECT_NE(m().GetVector(0x08).handler.target<CountingHandler>(), nullptr);
  EXPECT_NE(m().GetVector(0x09).handler.target<CountingHandler>(), nullptr);
}

TEST_F(PauseTest, TakesItsHooksOutWhenUnwound) {
  int timer_calls = 0;
  int keyboard_calls = 0;
  m().SetVector(0x08, {CountingHandler{&timer_calls, m().GetVector(0x08)}, 0xFB});
  m().SetVector(0x09, {CountingHandler{&keyboard_calls, m().GetVector(0x09)}, 0xFB});
  // The limit falls inside the 3 s pause, so Run leaves it by unwinding and not by its normal
  // return.
  tm.host().SetTimeLimit(kSecond);
  const auto result = tm.Run([&] { pc::Pause(m(), 3); });
  EXPECT_TRUE(result.exhausted);
  EXPECT_NE(m().GetVector(0x08).handler.target<CountingHandler>(), nullptr);
  EXPECT_NE(m().GetVector(0x09).handler.target<CountingHandler>(), nullptr);
}

}  // namespace
