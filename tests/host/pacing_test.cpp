// --cat-delay: the UART leaves a gap after each byte it sends; the driver's
// frames must still go out whole and in order.
#include <gtest/gtest.h>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "seriallink/serial_link.h"
#include "support/test_machine.h"

namespace {

using testbench::kMs;
using testbench::kSecond;
using testbench::TestMachine;

constexpr int64_t kCharacter = 11LL * 24 * 1'000'000'000 / 115200;  // 4800 8N2: 11 bits

TEST(PacingTest, GapFollowsEveryByteAndNothingIsLostOrReordered) {
  for (int64_t gap : {int64_t{0}, 20 * kMs, 250 * kMs}) {
    SCOPED_TRACE(gap);
    TestMachine::Options options;
    options.com_min_gap = gap;
    TestMachine tm(options);
    console::ConsoleState state(tm.machine());
    seriallink::LinkSetUp(tm.machine(), state.link, state.link_config);
    console::BuildBcdTable(state.bcd_table);

    // Three frames queued at once: more than one character time of work
    // for the handler per byte, all from the ring.
    console::SendFrequency(state, "01420000");
    console::SendCommand(state, console::CatOpcode::Up500k);
    console::SendFrequency(state, "02999999");
    while (tm.com1().bytes().size() < 21 && tm.host().Now() < 30 * kSecond) tm.machine().Idle();

    const std::vector<uint8_t> expected = {0x00, 0x00, 0x42, 0x01, 0x0A, 0x0D, 0x0A,
                                           0x00, 0x00, 0x00, 0x00, 0x07, 0x0D, 0x0A,
                                           0x99, 0x99, 0x99, 0x02, 0x0A, 0x0D, 0x0A};
    EXPECT_EQ(tm.com1().Values(), expected);
    const auto& bytes = tm.com1().bytes();
    for (size_t i = 1; i < bytes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(bytes[i].time - bytes[i - 1].time, kCharacter + gap);
    }
  }
}

TEST(PacingTest, FrameGapKeepsQuickFramesApartAtTheRig) {
  // Frames queued back to back: without a gap the rig reads the CR LF of
  // one frame in front of the next; with a quiet time longer than its block
  // timeout after each CR LF, it drops the CR LF and reads every frame.
  for (int64_t gap : {int64_t{0}, 120 * kMs}) {
    SCOPED_TRACE(gap);
    TestMachine::Options options;
    options.com_frame_gap = gap;
    TestMachine tm(options);
    console::ConsoleState state(tm.machine());
    seriallink::LinkSetUp(tm.machine(), state.link, state.link_config);
    console::BuildBcdTable(state.bcd_table);
    console::SendFrequency(state, "01420000");
    console::SendFrequency(state, "01420001");
    console::SendCommand(state, console::CatOpcode::Split);
    while (tm.com1().bytes().size() < 21 && tm.host().Now() < 30 * kSecond) tm.machine().Idle();
    ASSERT_EQ(tm.com1().bytes().size(), 21u);
    const auto& bytes = tm.com1().bytes();
    for (size_t i = 1; i < bytes.size(); ++i) {
      SCOPED_TRACE(i);
      // Inside a frame and between CR and LF the bytes follow at once; only
      // the byte after a frame's LF waits.
      const bool after_frame = i % 7 == 0;
      EXPECT_EQ(bytes[i].time - bytes[i - 1].time, kCharacter + (after_frame ? gap : 0));
    }
  }
}

}  // namespace
