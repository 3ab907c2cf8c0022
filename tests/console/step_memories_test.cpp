// Memory-channel stepping: the up command every three seconds until a key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_feature_fixture.h"
#include "console/features.h"
#include "pc/runtime.h"

namespace {

using channel_fixture::Fixture;
using channel_fixture::Frame;
using channel_fixture::TickAt;
using testsupport::kMs;
using testsupport::kSecond;
namespace keys = testsupport::keys;

class StepMemoriesTest : public ::testing::Test, public Fixture {
 protected:
  testsupport::TestMachine::RunResult Step() {
    return tm.Run([&] { console::StepMemories(state); });
  }
  std::vector<int64_t> Ticks() {
    std::vector<int64_t> ticks;
    for (const Frame& f : Frames()) {
      EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 7, 13, 10}));
      ticks.push_back(f.tick);
    }
    return ticks;
  }
};

TEST_F(StepMemoriesTest, UpEveryThreeSecondsUntilAKey) {
  FillScreen();
  std::string message;
  uint8_t attr = 0;
  tm.host().At(1 * kSecond, [&] {
    message = Cells(5, 7, 27);
    attr = tm.Attr(5, 7);
  });
  tm.KeyAt(10 * kSecond, keys::Char('q'));
  ASSERT_TRUE(Step().returned);

  EXPECT_EQ(message, "Press any key to quit");
  EXPECT_EQ(attr, 112);
  // Frames at 0, 55, 110 and 165 ticks; the key ends the fourth wait and
  // no frame follows it.
  EXPECT_EQ(Ticks(), (std::vector<int64_t>{0, 55, 110, 165}));
  EXPECT_EQ(Cells(5, 7, 27), std::string(21, ' '));
  EXPECT_EQ(tm.Attr(5, 27), 112);
  EXPECT_NE(Cells(5, 28, 28), " ");
  // The key that stopped the stepping is used up.
  EXPECT_TRUE(m().keyboard().BufferEmpty());
}

TEST_F(StepMemoriesTest, ModifierAloneStartsTheNextPeriodAtOnce) {
  const int64_t shift = 1 * kSecond;
  tm.KeyAt(shift, keys::ShiftAlone());
  tm.KeyAt(5 * kSecond, keys::Char('q'));
  ASSERT_TRUE(Step().returned);
  const std::vector<Frame> frames = Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].time, shift);
  EXPECT_EQ(Ticks(), (std::vector<int64_t>{0, TickAt(shift), TickAt(shift) + 55}));
}

TEST_F(StepMemoriesTest, KeyAlreadyWaitingStopsAfterOneFullPeriod) {
  // A key in the buffer before the wait began does not cut it short.
  m().keyboard().BufferPush(keys::Char('q').Word());
  ASSERT_TRUE(Step().returned);
  const std::vector<Frame> frames = Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(TickAt(tm.host().Now()), 55);
  EXPECT_TRUE(m().keyboard().BufferEmpty());
}

}  // namespace
