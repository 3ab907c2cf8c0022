// --cat-delay: the UART leaves a gap after each byte it sends; the driver's
// frames must still go out whole and in order.
#include <gtest/gtest.h>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "seriallink/serial_link.h"
#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;

constexpr int64_t kCharacter = testsupport::kRigCharacter;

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

}  // namespace
