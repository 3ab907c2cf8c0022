// The UART model on its own: registers, interrupt causes and timing.
#include "pc/uart8250.h"

#include "pc/host_interface.h"
#include "support/test_machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace pc::uart;
using pc::Uart8250;

constexpr int64_t kMs = 1000000;

class UartTest : public ::testing::Test {
 protected:
  // Virtual time starts at 0 here, so the times in these tests count from the reset, in
  // nanoseconds, and a test moves on by calling AdvanceTo.
  UartTest() : uart_(0x3F8, 4, line_) { uart_.Reset(0); }

  // 4800 baud, 8N2: the rig's line.
  void SetRigLine() {
    // The latch bit comes first, since it turns offsets 0 and 1 into the two divisor bytes: 115200
    // / 24 = 4800 baud. The last write clears the bit again and sets the 8N2 format; without it
    // later data writes would change the divisor instead of sending.
    uart_.Write(Uart8250::kLcr, kLcrDivisorLatch);
    uart_.Write(Uart8250::kData, 24);
    uart_.Write(Uart8250::kIer, 0);
    uart_.Write(Uart8250::kLcr, 0x07);
  }
  // This read has a side effect: when it reports transmit-empty it also clears that cause, so two
  // calls in a row can differ. The other causes stay until their own register is read.
  uint8_t Iir() { return uart_.Read(Uart8250::kIir); }

  testsupport::SerialRecorder line_;
  Uart8250 uart_;
};

TEST_F(UartTest, PowerOnState) {
  EXPECT_EQ(uart_.Read(Uart8250::kLsr), kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty);
  EXPECT_EQ(Iir(), kIirNonePending);
  EXPECT_EQ(uart_.Read(Uart8250::kIer), 0);
  EXPECT_EQ(uart_.Read(Uart8250::kMcr), 0);
  EXPECT_FALSE(uart_.irq_line());
  EXPECT_EQ(uart_.NextEventTime(), pc::kNever);
}

TEST_F(UartTest, DivisorLatchHidesDataAndIer) {
  uart_.Write(Uart8250::kIer, kIerReceivedData);
  uart_.Write(Uart8250::kLcr, kLcrDivisorLatch | 0x03);
  uart_.Write(Uart8250::kData, 0x80);
  uart_.Write(Uart8250::kIer, 0x01);
  EXPECT_EQ(uart_.Read(Uart8250::kData), 0x80);
  EXPECT_EQ(uart_.Read(Uart8250::kIer), 0x01);
  uart_.Write(Uart8250::kLcr, 0x03);
  EXPECT_EQ(uart_.Read(Uart8250::kIer), kIerReceivedData);
  // 0x01 is the high byte and 0x80 the low one, giving 384.
  EXPECT_EQ(uart_.settings().divisor, 0x0180);
  EXPECT_TRUE(line_.bytes().empty()) << "a divisor write is not a byte on the wire";
}

TEST_F(UartTest, LineHearsOfSettingsOnlyWhenTheyChange) {
  SetRigLine();
  ASSERT_EQ(line_.settings_changes().size(), 1u) << "the half-written divisor is not reported";
  EXPECT_EQ(line_.settings_changes()[0].divisor, 24);
  EXPECT_EQ(line_.settings_changes()[0].data_bits, 8);
  EXPECT_EQ(line_.settings_changes()[0].stop_bits, 2);
  EXPECT_EQ(line_.settings_changes()[0].parity, 'N');
  EXPECT_DOUBLE_EQ(line_.settings_changes()[0].BitsPerCharacter(), 11.0);
  // Opening and closing the latch with the same divisor changes nothing.
  uart_.Write(Uart8250::kLcr, 0x07 | kLcrDivisorLatch);
  uart_.Write(Uart8250::kLcr, 0x07);
  EXPECT_EQ(line_.settings_changes().size(), 1u);
  // 0x1A is 7E1: the low two bits are 10 for seven data bits, bit 2 is clear for one stop bit, and
  // bits 3 and 4 turn parity on and make it even.
  uart_.Write(Uart8250::kLcr, 0x1A);
  ASSERT_EQ(line_.settings_changes().size(), 2u);
  EXPECT_EQ(line_.settings_changes()[1].parity, 'E');
  EXPECT_EQ(line_.settings_changes()[1].data_bits, 7);
}

TEST_F(UartTest, ParityLettersFromLcr) {
  const struct {
    uint8_t lcr;
    char parity;
    double bits;
  } cases[] = {
      {0x03, 'N', 10}, {0x0B, 'O', 11}, {0x1B, 'E', 11}, {0x2B, 'M', 11}, {0x3B, 'S', 11},
      {0x04, 'N', 7.5},  // five data bits with "two" stop bits: 1.5
  };
  // The total counts the start bit too: 0x0B gives 1 + 8 + 1 parity + 1 stop = 11, and 0x04 gives
  // 1 + 5 + 1.5 = 7.5.
  for (const auto& c : cases) {
    uart_.Write(Uart8250::kLcr, c.lcr);
    EXPECT_EQ(uart_.settings().parity, c.parity) << int(c.lcr);
    EXPECT_DOUBLE_EQ(uart_.settings().BitsPerCharacter(), c.bits) << int(c.lcr);
  }
}

TEST_F(UartTest, TransmitTimingAndDoubleBuffer) {
  SetRigLine();
  // 11 * 24 / 115200 s is 2291666.67 ns, cut to whole nanoseconds.
  constexpr int64_t kChar = 2291666;  // 11 bits at 4800 baud
  uart_.AdvanceTo(10 * kMs);
  uart_.Write(Uart8250::kData, 0x41);
  // The byte went straight to the shift register: holding register free.
  EXPECT_EQ(uart_.Read(Uart8250::kLsr) & (kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty),
            kLsrTransmitHoldingEmpty);
  ASSERT_EQ(line_.bytes().size(), 1u);
  EXPECT_EQ(line_.bytes()[0].time, 10 * kMs);
  uart_.Write(Uart8250::kData, 0x42);
  EXPECT_EQ(uart_.Read(Uart8250::kLsr) & kLsrTransmitHoldingEmpty, 0);
  EXPECT_EQ(uart_.NextEventTime(), 10 * kMs + kChar);
  // A late look at the clock still starts the second byte on time.
  uart_.AdvanceTo(20 * kMs);
  ASSERT_EQ(line_.bytes().size(), 2u);
  EXPECT_EQ(line_.bytes()[1].value, 0x42);
  EXPECT_EQ(line_.bytes()[1].time, 10 * kMs + kChar);
  // The second byte left the shift register at 14583332 ns, before the 20 ms mark, so nothing is
  // left to send and no event is due.
  EXPECT_EQ(uart_.Read(Uart8250::kLsr) & kLsrTransmitterEmpty, kLsrTransmitterEmpty);
  EXPECT_EQ(uart_.NextEventTime(), pc::kNever);
}

TEST_F(UartTest, PacingGapDelaysTheNextByte) {
  SetRigLine();
  uart_.SetMinimumGap(5 * kMs);
  uart_.Write(Uart8250::kData, 1);
  uart_.Write(Uart8250::kData, 2);
  uart_.AdvanceTo(100 * kMs);
  ASSERT_EQ(line_.bytes().size(), 2u);
  // The gap counts from the end of the first character, not from its start: the second byte begins
  // at 7291666 ns.
  EXPECT_EQ(line_.bytes()[1].time, 2291666 + 5 * kMs);
}

TEST_F(UartTest, TransmitEmptyInterrupt) {
  SetRigLine();
  uart_.Write(Uart8250::kMcr, kMcrOut2);
  // Enabling the cause while the holding register is empty raises it at once.
  uart_.Write(Uart8250::kIer, kIerTransmitEmpty);
  EXPECT_TRUE(uart_.irq_line());
  EXPECT_EQ(Iir(), kIirTransmitEmpty);
  // Reading IIR acknowledged it.
  EXPECT_FALSE(uart_.irq_line());
  EXPECT_EQ(Iir(), kIirNonePending);
  // Each move into the shift register empties the holding register again.
  uart_.Write(Uart8250::kData, 1);
  EXPECT_EQ(Iir(), kIirTransmitEmpty);
  // The first byte is still shifting, so this one waits in the holding register until 2291666 ns;
  // the step to 3 ms lets it move on and raises the cause again.
  uart_.Write(Uart8250::kData, 2);
  EXPECT_EQ(Iir(), kIirNonePending);
  uart_.AdvanceTo(3 * kMs);
  EXPECT_TRUE(uart_.irq_line());
  // Writing THR clears it too.
  uart_.Write(Uart8250::kData, 3);
  EXPECT_FALSE(uart_.irq_line());
}

TEST_F(UartTest, CausePriorityAndClearing) {
  uart_.Write(Uart8250::kMcr, kMcrOut2);
  uart_.Write(Uart8250::kIer, kIerWritable);
  // Setting the recorder's lines tells nobody; the UART picks up the change, and its delta bit, in
  // ModemLinesChanged.
  line_.set_modem_lines(pc::kMsrCarrier);
  uart_.ModemLinesChanged();
  uart_.Receive('a');
  uart_.Receive('b');  // overrun: 'a' was not read
  // Four causes are pending at once and IIR names the highest. Each has to be cleared in its own
  // way before the next one shows: by reading LSR, the data register, IIR itself and MSR.
  EXPECT_EQ(Iir(), kIirLineStatus);
  EXPECT_EQ(uart_.Read(Uart8250::kLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  EXPECT_EQ(uart_.Read(Uart8250::kLsr) & kLsrOverrun, 0) << "reading LSR clears the error";
  EXPECT_EQ(Iir(), kIirReceivedData);
  EXPECT_EQ(uart_.Read(Uart8250::kData), 'b');
  EXPECT_EQ(Iir(), kIirTransmitEmpty);
  EXPECT_EQ(Iir(), kIirModemStatus);
  EXPECT_EQ(uart_.Read(Uart8250::kMsr), pc::kMsrCarrier | kMsrDeltaCarrier);
  EXPECT_EQ(uart_.Read(Uart8250::kMsr), pc::kMsrCarrier) << "deltas clear on read";
  EXPECT_EQ(Iir(), kIirNonePending);
  EXPECT_FALSE(uart_.irq_line());
}

TEST_F(UartTest, Out2GatesTheIrqLine) {
  uart_.Write(Uart8250::kIer, kIerReceivedData);
  uart_.Receive('x');
  EXPECT_FALSE(uart_.irq_line());
  // The cause was already pending, so opening the gate raises the line with no further byte.
  uart_.Write(Uart8250::kMcr, kMcrOut2);
  EXPECT_TRUE(uart_.irq_line());
}

TEST_F(UartTest, ModemControlReachesTheLine) {
  uart_.Write(Uart8250::kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(line_.dtr());
  EXPECT_TRUE(line_.rts());
  uart_.Write(Uart8250::kMcr, kMcrDtr | kMcrRts);  // OUT2 alone is not a line change
  EXPECT_EQ(line_.modem_changes(), 1);
  uart_.Write(Uart8250::kMcr, kMcrRts);
  EXPECT_FALSE(line_.dtr());
  EXPECT_EQ(line_.modem_changes(), 2);
}

TEST_F(UartTest, LoopbackKeepsEverythingInside) {
  SetRigLine();
  uart_.Write(Uart8250::kMcr, kMcrLoopback | kMcrDtr | kMcrOut2);
  EXPECT_FALSE(line_.dtr()) << "outputs are held off towards the line";
  // In loopback the outputs feed the inputs: DTR comes back as DSR and OUT2 as carrier.
  EXPECT_EQ(uart_.Read(Uart8250::kMsr) & kMsrLines, pc::kMsrDsr | pc::kMsrCarrier);
  uart_.Write(Uart8250::kIer, kIerReceivedData);
  uart_.Write(Uart8250::kData, 0x5A);
  uart_.Receive(0x11);  // the line is not listened to
  // 0x11 was dropped, and 0x5A takes a full character time to come round, so it is there at 3 ms
  // but not yet now.
  EXPECT_EQ(uart_.Read(Uart8250::kLsr) & kLsrDataReady, 0);
  uart_.AdvanceTo(3 * kMs);
  EXPECT_TRUE(line_.bytes().empty());
  EXPECT_EQ(uart_.Read(Uart8250::kLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(Iir(), kIirReceivedData);
  EXPECT_FALSE(uart_.irq_line()) << "no IRQ reaches the bus in loopback";
  EXPECT_EQ(uart_.Read(Uart8250::kData), 0x5A);
}

TEST_F(UartTest, ScratchRegisterHoldsItsValue) {
  uart_.Write(Uart8250::kScratch, 0xA5);
  EXPECT_EQ(uart_.Read(Uart8250::kScratch), 0xA5);
}

}  // namespace
