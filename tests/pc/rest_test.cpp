// A machine at rest on a host that sleeps as long as it may (as vorad's
// does on real time): it sleeps through the timer's ticks where nothing
// waits on them, and what the program sees of time is as if it had not.
#include <gtest/gtest.h>

#include <memory>

#include "pc/machine.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::kSecond;
namespace keys = testsupport::keys;

// Takes the machine at its word: a rest sleeps until `due`.
class SleepingHost : public testsupport::VirtualHost {
 public:
  void WaitUntil(int64_t deadline) override {
    ++waits_;
    VirtualHost::WaitUntil(deadline);
  }
  void IdleUntil(int64_t deadline, int64_t due) override {
    (void)deadline;
    WaitUntil(due);
  }
  int waits() const { return waits_; }

 private:
  int waits_ = 0;
};

class RestTest : public ::testing::Test {
 protected:
  void Build(double wall_seconds = 12 * 3600) {
    host_.SetWallClock(wall_seconds);
    machine_ = std::make_unique<pc::Machine>(host_, pc::MachineConfig{});
  }
  void KeyAt(int64_t time) {
    host_.At(time, [this] { machine_->keyboard().Press(keys::Char('k')); });
  }
  pc::Machine& m() { return *machine_; }

  SleepingHost host_;
  std::unique_ptr<pc::Machine> machine_;
};

// Waiting for a key costs one sleep, however long; the tick count reads as
// if every tick had been counted.
TEST_F(RestTest, AKeyWaitSleepsThroughTheTicksAndTheCountKeepsUp) {
  Build();
  const uint32_t before = m().BiosTicks();
  KeyAt(10 * kSecond);
  EXPECT_EQ(m().BiosKeyRead() & 0xFF, 'k');
  EXPECT_EQ(host_.Now(), 10 * kSecond);
  EXPECT_LE(host_.waits(), 2);
  EXPECT_EQ(m().timer().ticks(), 182u);
  EXPECT_EQ(m().BiosTicks() - before, 182u);
}

// Across midnight the count rolls over and the BIOS's midnight flag is set.
TEST_F(RestTest, TheCountRollsOverAtMidnightWhileAsleep) {
  Build(24 * 3600 - 1);  // 23:59:59
  KeyAt(10 * kSecond);
  m().BiosKeyRead();
  EXPECT_LT(m().BiosTicks(), 182u);
  EXPECT_EQ(m().PeekB(0x40, 0x70), 1);
}

// A pause counts ticks on vector 08h: it is woken at each and ends on the
// same tick as ever.
TEST_F(RestTest, APauseIsWokenAtEveryTick) {
  Build();
  pc::Pause(m(), 3);
  EXPECT_EQ(m().timer().ticks(), 55u);
  EXPECT_GE(host_.Now(), pc::Timer::TickTime(55));
  EXPECT_LE(host_.Now() - pc::Timer::TickTime(55), 1);
  EXPECT_GE(host_.waits(), 55);
}

// A program that watches the time of day while it polls the keyboard (the
// instructions' wait) wakes at the ticks and so sees the time go by.
TEST_F(RestTest, AProgramWatchingTheClockIsWokenByTheTicks) {
  Build();
  const int32_t start = m().TimeOfDayHundredths();
  while (m().TimeOfDayHundredths() - start < 200) ASSERT_EQ(pc::PollKey(m()), "");
  EXPECT_GE(host_.Now(), 2 * kSecond);
  EXPECT_LT(host_.Now(), 2 * kSecond + 60 * kMs);
}

}  // namespace
