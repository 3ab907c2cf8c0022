// The machine core as the runtime relies on it: the BIOS keyboard buffer,
// timer interrupts and the interrupt controller's mask.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

class MachineTest : public ::testing::Test {
 protected:
  pc::Machine& m() { return tm.machine(); }

  // Counts IRQ0 on vector 08h, chained to the BIOS handler.
  void CountTicks() {
    auto bios = m().GetVector(0x08);
    m().SetVector(0x08, {[this, bios] {
                           ++ticks;
                           bios.handler();
                         },
                         0xFB});
  }
  // Runs the machine to exactly `time`.
  void RunUntil(int64_t time) {
    tm.host().At(time, [] {});
    while (tm.host().Now() < time) m().Idle();
  }

  TestMachine tm;
  int ticks = 0;
};

TEST_F(MachineTest, TheKeyboardBufferHoldsFifteenKeys) {
  const std::string typed = "abcdefghijklmnop";  // sixteen
  tm.TypeAt(10 * kMs, typed, 10 * kMs);
  RunUntil(kSecond);
  EXPECT_EQ(m().keyboard().BufferCount(), 15);
  EXPECT_EQ(tm.host().bells(), 1);  // the sixteenth rings the bell
  std::string read;
  for (std::string k; !(k = pc::PollKey(m())).empty();) read += k;
  EXPECT_EQ(read, typed.substr(0, 15));  // none of the fifteen lost, in order

  // Room again once they are read.
  tm.KeyAt(tm.host().Now() + kMs, keys::Char('q'));
  RunUntil(tm.host().Now() + 10 * kMs);
  EXPECT_EQ(pc::PollKey(m()), "q");
}

TEST_F(MachineTest, TheTimerInterruptsAboutEighteenTimesASecond) {
  CountTicks();
  const uint32_t bios_before = m().BiosTicks();
  RunUntil(10 * kSecond);
  EXPECT_EQ(ticks, 182);  // 1193182 / 65536 Hz
  EXPECT_EQ(m().BiosTicks() - bios_before, 182u);
}

TEST_F(MachineTest, AMaskedInterruptIsHeldUntilUnmasked) {
  CountTicks();
  const uint8_t mask = m().In(pc::Pic8259::kMaskPort);
  m().Out(pc::Pic8259::kMaskPort, mask | 0x01);
  RunUntil(kSecond);
  EXPECT_EQ(ticks, 0);
  m().Out(pc::Pic8259::kMaskPort, mask);
  EXPECT_GE(ticks, 1);  // the held request comes in at once
  const int at_unmask = ticks;
  RunUntil(2 * kSecond);
  EXPECT_GT(ticks, at_unmask);
}

TEST_F(MachineTest, InterruptsWaitWhileTheFlagIsClear) {
  CountTicks();
  m().Cli();
  RunUntil(500 * kMs);
  EXPECT_EQ(ticks, 0);
  m().Sti();
  EXPECT_GE(ticks, 1);
  EXPECT_TRUE(m().interrupt_flag());
}

TEST_F(MachineTest, AHandlerThatSendsNoEndOfInterruptBlocksItsLevel) {
  int calls = 0;
  m().SetVector(0x08, {[&] { ++calls; }, 0xFB});
  RunUntil(kSecond);
  EXPECT_EQ(calls, 1);
  m().Out(pc::Pic8259::kCommandPort, pc::Pic8259::kNonSpecificEoi);
  EXPECT_EQ(calls, 2);  // the held tick follows the end of interrupt
}

TEST_F(MachineTest, TheKeyboardInterruptComesOncePerKeyDown) {
  int irq1 = 0;
  auto bios = m().GetVector(0x09);
  m().SetVector(0x09, {[&, bios] {
                         ++irq1;
                         bios.handler();
                       },
                       0xFB});
  tm.KeyAt(10 * kMs, keys::Char('a'));
  tm.KeyAt(10 * kMs, keys::ShiftAlone());
  tm.KeyAt(20 * kMs, keys::F(10));
  RunUntil(100 * kMs);
  EXPECT_EQ(irq1, 3);
  EXPECT_EQ(m().keyboard().BufferCount(), 2);  // a modifier alone is not stored
}

}  // namespace
