// Choosing the port, setting the link up, and its release on the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "seriallink/serial_link.h"
#include "support/test_machine.h"

namespace {

using seriallink::ChoosePort;
using seriallink::LinkConfig;
using seriallink::SerialLink;
using testsupport::TestMachine;

constexpr uint16_t kCom1 = 0x3F8;
// On a PC, IRQ4 arrives at interrupt vector 8 + 4 = 12.
constexpr uint8_t kCom1Vector = 0x0C;

// The highest port named wins, not the last one: /COM4 /COM2 gives 4. Case does not matter, and
// other text may stand before or after, but the slash must touch COM. Without a match for 1 to 4,
// as with /COM5, the port is 1.
TEST(ChoosePortTest, FromTheCommandTail) {
  const struct {
    const char* tail;
    int16_t port;
  } cases[] = {
      {"", 1},
      {"/COM2", 2},
      {"/com3", 3},
      {"/COM2 /COM4", 4},
      {"/COM4 /COM2", 4},
      {"/COM3ABC", 3},
      {"X/cOm2Y", 2},
      {"/COM1", 1},
      {"/COM5", 1},
      {"COM3", 1},
      {"/ COM3", 1},
      {"/COM3 /COM2", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ChoosePort(c.tail), c.port) << c.tail;
}

TEST(LinkSetUpTest, OpensAndSetsTheRigLine) {
  TestMachine tm;
  SerialLink link(tm.machine());
  LinkConfig config;
  const auto r = tm.Run([&] { seriallink::LinkSetUp(tm.machine(), link, config); });
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(config.port, 1);
  EXPECT_EQ(config.open_status, 0);
  pc::Machine& m = tm.machine();
  // The UART clock gives 115200 / 24 = 4800 baud.
  EXPECT_EQ(m.uart(0)->settings().divisor, 24);
  // 0x07 is 8 data bits (3) plus the bit for two stop bits (4), with no parity bits set.
  EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kLcr), 0x07);
  // DTR (1), RTS (2) and OUT2 (8); on a PC, OUT2 lets the UART's interrupt through to the
  // controller.
  EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kMcr), 0x0B);
  EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kIer), 0x01);
  // What the device behind the port was told.
  EXPECT_EQ(tm.com1().settings().divisor, 24);
  EXPECT_EQ(tm.com1().settings().stop_bits, 2);
  EXPECT_EQ(tm.com1().settings().data_bits, 8);
  EXPECT_EQ(tm.com1().settings().parity, 'N');
  EXPECT_EQ(tm.CursorRow(), 1) << "nothing written";
}

TEST(LinkSetUpTest, EveryWayOutReleasesTheLink) {
  // A plain exit, a fatal error report (which waits for a key) and a signal.
  enum class Way { Exit, FatalError, Signal };
  for (Way way : {Way::Exit, Way::FatalError, Way::Signal}) {
    TestMachine tm;
    SerialLink link(tm.machine());
    LinkConfig config;
    tm.KeyAt(testsupport::kSecond, testsupport::keys::Enter());
    const auto r = tm.Run([&] {
      seriallink::LinkSetUp(tm.machine(), link, config);
      // A failed ASSERT leaves only the lambda, so the run then also fails the check for an exit
      // below.
      ASSERT_TRUE(link.is_open());
      // There is no break because each case is meant to end the program; control that came back
      // would fall into the next way out. The signal case idles until the request is acted on.
      switch (way) {
        case Way::Exit:
          tm.machine().dos().Exit(0);
        case Way::FatalError:
          tm.machine().dos().FatalError("File not found", "module VORAD");
        case Way::Signal:
          tm.host().RequestTermination(15);
          for (;;) tm.machine().Idle();
      }
    });
    EXPECT_TRUE(r.exited) << static_cast<int>(way);
    EXPECT_FALSE(link.is_open()) << static_cast<int>(way);
    EXPECT_FALSE(tm.machine().GetVector(kCom1Vector)) << static_cast<int>(way);
    // Bit 4 set means that IRQ4 is masked again.
    EXPECT_EQ(tm.machine().In(pc::Pic8259::kMaskPort) & 0x10, 0x10) << static_cast<int>(way);
  }
}

// Here signal 0 stands for a plain exit. All seven bytes, the five of the frame plus CR and LF,
// must be on the wire although nothing in the lambda waits for them.
TEST(LinkSetUpTest, FramesQueuedBeforeTheEndStillReachTheWire) {
  // Quit, or a signal, right after a command must not cut its frame off.
  for (int signal : {0, 15}) {
    TestMachine tm;
    SerialLink link(tm.machine());
    LinkConfig config;
    const auto r = tm.Run([&] {
      seriallink::LinkSetUp(tm.machine(), link, config);
      // The explicit length is needed: without it the string would end at the first zero byte.
      const std::string frame("\0\0\0\0\x07", 5);
      link.SendText(frame.substr(0, 4));
      link.SendLine(frame.substr(4));
      if (signal == 0) tm.machine().dos().Exit(0);
      tm.host().RequestTermination(signal);
      for (;;) tm.machine().Idle();
    });
    ASSERT_TRUE(r.exited) << signal;
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(tm.com1().Values(), (std::vector<uint8_t>{0, 0, 0, 0, 7, 0x0D, 0x0A})) << signal;
    EXPECT_FALSE(link.is_open());
  }
}

// Both failures leave through the same message and exit status 0, so only open_status tells them
// apart: 2 for a missing UART, 3 for missing memory.
TEST(LinkSetUpTest, NoPortEndsTheProgramWithTheMessage) {
  // A port without a UART, and a machine with no memory for the rings.
  const struct {
    const char* tail;
    uint32_t memory_limit;  // 0: plenty
    int16_t status;
  } cases[] = {
      {"/com2", 0, 2},
      {"", 10, 3},
  };
  for (const auto& c : cases) {
    TestMachine::Options options;
    options.command_tail = c.tail;
    TestMachine tm(options);
    // The limit must be in place before LinkSetUp, which allocates the rings.
    if (c.memory_limit) tm.machine().dos().SetMemoryLimit(c.memory_limit);
    // The screen as start-up leaves it: cleared to blanks in attribute 7.
    tm.machine().video().ScrollUp(0, 7, 0, 0, 24, 79);
    SerialLink link(tm.machine());
    LinkConfig config;
    const auto r = tm.Run([&] { seriallink::LinkSetUp(tm.machine(), link, config); });
    ASSERT_TRUE(r.exited) << c.tail;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(config.open_status, c.status);
    const std::string message = seriallink::kNoPortMessage;
    ASSERT_EQ(message.size(), 64u);
    EXPECT_EQ(tm.Row(1), message + std::string(16, ' '));
    for (int col = 1; col <= 64; ++col) EXPECT_EQ(tm.Attr(1, col), 7) << col;
    // The cursor at the start of row 2 shows that the line was ended after the message.
    EXPECT_EQ(tm.CursorRow(), 2);
    EXPECT_EQ(tm.CursorColumn(), 1);
    EXPECT_TRUE(tm.com1().bytes().empty());
  }
}

// Taking COM1 away forces the message. The screen is filled with 0x1F first, so a write that
// changed only the characters would leave 0x1F in the cells checked.
TEST(LinkSetUpTest, MessageTakesAttributeSevenWhateverTheCellHeld) {
  TestMachine::Options options;
  options.com1 = false;
  TestMachine tm(options);
  tm.machine().video().ScrollUp(0, 0x1F, 0, 0, 24, 79);
  SerialLink link(tm.machine());
  LinkConfig config;
  const auto r = tm.Run([&] { seriallink::LinkSetUp(tm.machine(), link, config); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(tm.Attr(1, 1), 7);
  EXPECT_EQ(tm.Attr(1, 64), 7);
}

}  // namespace
