// The serial port driver against the modelled UART and interrupt controller.
#include "seriallink/serial_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "support/test_machine.h"

namespace {

using namespace pc::uart;
using seriallink::OpenStatus;
using seriallink::SerialLink;
using testsupport::kMs;
using testsupport::TestMachine;

constexpr uint16_t kCom1 = 0x3F8;
// The controller's mask has one bit for each IRQ, and a set bit blocks it: 1 << 4 here, 1 << 3 for
// IRQ3.
constexpr uint8_t kIrq4Bit = 0x10;
constexpr uint8_t kIrq3Bit = 0x08;
constexpr uint8_t kCom1Vector = 0x0C;
// One start bit, 8 data bits and 2 stop bits make 11 bits; 11 / 4800 s is 2.291666 ms.
constexpr int64_t kCharacterTime = 2291666;  // 8N2 at 4800 baud, in ns

class SerialLinkTest : public ::testing::Test {
 protected:
  pc::Machine& m() { return tm_.machine(); }
  uint8_t Reg(uint8_t offset) { return m().In(static_cast<uint16_t>(kCom1 + offset)); }
  void SetReg(uint8_t offset, uint8_t v) { m().Out(static_cast<uint16_t>(kCom1 + offset), v); }
  uint8_t PicMask() { return m().In(pc::Pic8259::kMaskPort); }

  // Checks on each call that the status parameter agrees with the return value. It starts at -1,
  // so an open that left it unwritten would fail here.
  OpenStatus Open(uint16_t rx = 1024, uint16_t tx = 128) {
    int16_t status = -1;
    const OpenStatus s = link_.SerialOpen(1, rx, tx, &status);
    EXPECT_EQ(status, static_cast<int16_t>(s));
    return s;
  }
  // Sets the speed and format on which kCharacterTime is based; tests that compare wire times need
  // it. A failed ASSERT returns only from this helper, not from the test.
  void OpenRigLine() {
    ASSERT_EQ(Open(), OpenStatus::Open);
    link_.SetSpeed(4800);
    link_.SetLineFormat("N", 8, 2);
  }
  // Lets virtual time run until the ring and the UART are empty.
  void Drain() {
    // An empty ring is not enough, since the last byte may still be in the UART, so the line
    // status is checked too. After 10 virtual seconds the loop gives up without reporting it, and
    // the caller's check of the wire has to show the missing bytes.
    const int64_t give_up = tm_.host().Now() + 10 * testsupport::kSecond;
    while ((link_.TransmitCount() > 0 || !(Reg(pc::Uart8250::kLsr) & kLsrTransmitterEmpty)) &&
           tm_.host().Now() < give_up)
      m().Idle();
  }
  // Lets the machine sit idle for a while (interrupts keep running).
  void IdleFor(int64_t ns) {
    const int64_t until = tm_.host().Now() + ns;
    while (tm_.host().Now() < until) m().Idle();
  }
  std::vector<uint8_t> Wire() { return tm_.com1().Values(); }

  // The order matters: link_ is built on tm_'s machine, so tm_ must be constructed first and
  // destroyed last.
  TestMachine tm_;
  SerialLink link_{tm_.machine()};
};

// The modem control register is cleared beforehand, so the 0x0B found afterwards (DTR, RTS and
// OUT2) must come from the open.
TEST_F(SerialLinkTest, OpenTakesThePortOver) {
  SetReg(pc::Uart8250::kMcr, 0x00);
  ASSERT_EQ(Open(), OpenStatus::Open);
  EXPECT_TRUE(link_.is_open());
  EXPECT_EQ(Reg(pc::Uart8250::kMcr), 0x0B);
  EXPECT_EQ(Reg(pc::Uart8250::kIer), 0x01);
  EXPECT_EQ(PicMask() & kIrq4Bit, 0) << "IRQ4 unmasked";
  EXPECT_TRUE(m().GetVector(kCom1Vector));
  EXPECT_TRUE(tm_.com1().dtr());
  EXPECT_TRUE(tm_.com1().rts());
  EXPECT_EQ(link_.TransmitCount(), 0);
  EXPECT_EQ(link_.ReceiveCount(), 0);
  // Opening leaves the line format alone.
  EXPECT_EQ(Reg(pc::Uart8250::kLcr), 0x00);
}

// A paragraph is 16 bytes: 1024 / 16 + 1 = 65 for the receive ring and 128 / 16 + 1 = 9 for the
// transmit ring. The receive ring is allocated first, so the transmit ring lies 65 segments above
// it.
TEST_F(SerialLinkTest, RingStorageIsSizeOverSixteenPlusOneParagraphs) {
  const uint32_t free_before = m().dos().FreeParagraphs();
  ASSERT_EQ(Open(1024, 128), OpenStatus::Open);
  EXPECT_EQ(free_before - m().dos().FreeParagraphs(), 65u + 9u);
  EXPECT_EQ(link_.transmit_ring().segment - link_.receive_ring().segment, 65);
  EXPECT_EQ(link_.receive_ring().size, 1024);
  EXPECT_EQ(link_.transmit_ring().size, 128);
}

// The rings need 65 + 9 = 74 paragraphs. With 73 the receive ring fits and leaves 8, one too few
// for the transmit ring.
TEST_F(SerialLinkTest, NoMemoryForTheRings) {
  const struct {
    uint32_t limit;
    OpenStatus expected;
  } cases[] = {
      {64, OpenStatus::NoMemory},  // not even the receive ring
      {73, OpenStatus::NoMemory},  // the transmit ring fails: the receive ring is given back
      {74, OpenStatus::Open},
  };
  for (const auto& c : cases) {
    TestMachine tm;
    SerialLink link(tm.machine());
    tm.machine().dos().SetMemoryLimit(c.limit);
    int16_t status = -1;
    EXPECT_EQ(link.SerialOpen(1, 1024, 128, &status), c.expected) << c.limit;
    EXPECT_EQ(status, static_cast<int16_t>(c.expected));
    if (c.expected == OpenStatus::Open) continue;
    EXPECT_FALSE(link.is_open());
    // All the memory is free again, so a receive ring that was already allocated has been
    // released.
    EXPECT_EQ(tm.machine().dos().FreeParagraphs(), c.limit);
    // Nothing but the presence test's IER write happened.
    EXPECT_FALSE(tm.machine().GetVector(kCom1Vector));
    EXPECT_EQ(tm.machine().In(pc::Pic8259::kMaskPort) & kIrq4Bit, kIrq4Bit);
    EXPECT_EQ(tm.machine().In(kCom1 + pc::Uart8250::kMcr), 0);
    // The base address is recorded even though the open failed.
    EXPECT_EQ(link.port_base(), kCom1);
  }
}

// A number outside 1 to 4 is refused before the hardware or the stored base is touched: the IER
// keeps 0x05 and port_base stays 0. A valid number without a UART behind it does set the base, as
// the next test shows.
TEST_F(SerialLinkTest, BadPortNumbersTouchNothing) {
  SetReg(pc::Uart8250::kIer, 0x05);
  for (int16_t port : std::initializer_list<int16_t>{0, 5, -1}) {
    int16_t status = -1;
    EXPECT_EQ(link_.SerialOpen(port, 1024, 128, &status), OpenStatus::NoPort) << port;
    EXPECT_EQ(status, 2);
  }
  EXPECT_EQ(Reg(pc::Uart8250::kIer), 0x05);
  EXPECT_EQ(link_.port_base(), 0);
}

TEST_F(SerialLinkTest, NoUartAtThePortAddress) {
  // COM2 has nothing behind it in the fixture; a machine without COM1 neither.
  int16_t status = -1;
  EXPECT_EQ(link_.SerialOpen(2, 1024, 128, &status), OpenStatus::NoPort);
  EXPECT_EQ(link_.port_base(), 0x2F8);
  TestMachine::Options options;
  options.com1 = false;
  TestMachine bare(options);
  SerialLink link(bare.machine());
  EXPECT_EQ(link.SerialOpen(1, 1024, 128, &status), OpenStatus::NoPort);
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(link.is_open());
  EXPECT_FALSE(bare.machine().GetVector(kCom1Vector));
}

// The second call asks for another port and other ring sizes, so anything it took over would show.
// The bytes queued before it must still go out.
TEST_F(SerialLinkTest, SecondOpenChangesNothing) {
  ASSERT_EQ(Open(), OpenStatus::Open);
  const uint16_t rx_segment = link_.receive_ring().segment;
  link_.SendText("ab");
  const uint32_t free_before = m().dos().FreeParagraphs();
  int16_t status = -1;
  EXPECT_EQ(link_.SerialOpen(3, 16, 16, &status), OpenStatus::AlreadyOpen);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(link_.port_base(), kCom1);
  EXPECT_EQ(link_.receive_ring().segment, rx_segment);
  EXPECT_EQ(m().dos().FreeParagraphs(), free_before);
  Drain();
  EXPECT_EQ(Wire(), (std::vector<uint8_t>{'a', 'b'}));
}

// The expected MCR is the found value, with the DTR bit added if DTR is on at the close. Found
// 0x00 with DTR on gives 0x01: RTS and OUT2, which the open had set, go off again.
TEST_F(SerialLinkTest, CloseGivesBackWhatWasFound) {
  // MCR as found, DTR at the moment of closing, MCR after the close.
  const struct {
    uint8_t found_mcr;
    bool dtr_on;
    uint8_t expected_mcr;
  } cases[] = {
      {0x00, true, 0x01},
      {0x00, false, 0x00},
      {0x02, false, 0x02},
      {0x09, false, 0x09},  // a DTR that was on when found comes back
  };
  for (const auto& c : cases) {
    TestMachine tm;
    SerialLink link(tm.machine());
    pc::Machine& m = tm.machine();
    m.Out(kCom1 + pc::Uart8250::kMcr, c.found_mcr);
    m.Out(kCom1 + pc::Uart8250::kIer, 0x08);
    // Presence test: the found IER is kept.
    ASSERT_EQ(link.SerialOpen(1, 1024, 128, nullptr), OpenStatus::Open);
    link.SetDtr(c.dtr_on ? 1 : 0);
    EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kMcr) & kMcrDtr, c.dtr_on ? kMcrDtr : 0);
    link.SerialClose();
    EXPECT_FALSE(link.is_open());
    EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kMcr), c.expected_mcr) << int(c.found_mcr) << " " << c.dtr_on;
    EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kIer), 0x08);
    EXPECT_FALSE(m.GetVector(kCom1Vector)) << "the vector found (an IRET) is back";
  }
}

// The earlier owner's handler counts its calls. It may run only in the cases where IRQ4 was
// unmasked before the open, and in no case may the driver take the waiting byte.
TEST_F(SerialLinkTest, CloseGivesBackInterruptsThatComeOnAtOnce) {
  // Registers written back can raise an interrupt the moment they land: a
  // found IER with the transmit-empty bit while OUT2 is on, or a byte that
  // waits in the receiver. That interrupt belongs to whoever had the port
  // before; the driver's handler must not serve it and change what was
  // given back.
  const struct {
    uint8_t found_mcr, found_ier;
    bool irq_was_unmasked;  // the earlier owner's handler was live on IRQ4
    bool byte_waiting;
    bool earlier_handler_runs;
  } cases[] = {
      {0x0B, 0x03, false, false, false},
      {0x0B, 0x0F, false, false, false},
      {0x0B, 0x02, false, false, false},
      {0x03, 0x03, false, false, false},  // OUT2 off: nothing is raised anyway
      {0x0B, 0x03, true, false, true},
      {0x0B, 0x01, false, true, false},
      {0x0B, 0x0F, true, true, true},
      {0x0B, 0x00, false, true, false},  // the byte raises nothing without IER bit 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "MCR " << int(c.found_mcr) << " IER " << int(c.found_ier)
                                    << (c.irq_was_unmasked ? " unmasked" : "")
                                    << (c.byte_waiting ? " byte" : ""));
    TestMachine tm;
    SerialLink link(tm.machine());
    pc::Machine& m = tm.machine();
    const uint16_t mcr = kCom1 + pc::Uart8250::kMcr;
    m.Out(mcr, c.found_mcr);
    m.Out(kCom1 + pc::Uart8250::kIer, c.found_ier);
    int earlier_handler_calls = 0;
    m.SetVector(kCom1Vector, pc::InterruptVector{[&] {
                  ++earlier_handler_calls;
                  // Without this end-of-interrupt the controller would keep IRQ4 in service and
                  // hold back further requests on it.
                  m.Out(pc::Pic8259::kCommandPort, pc::Pic8259::kNonSpecificEoi);
                }, 0xFB});
    if (c.irq_was_unmasked)
      m.Out(pc::Pic8259::kMaskPort, static_cast<uint8_t>(m.In(pc::Pic8259::kMaskPort) & ~kIrq4Bit));
    ASSERT_EQ(link.SerialOpen(1, 1024, 128, nullptr), OpenStatus::Open);
    if (c.byte_waiting) {
      // With the interrupt output off for a moment, a byte stays in the
      // receiver instead of coming in.
      m.Out(mcr, static_cast<uint8_t>(m.In(mcr) & ~kMcrOut2));
      m.uart(0)->Receive(0x5A);
      m.Sync();
      ASSERT_EQ(link.ReceiveCount(), 0);
    }
    link.SerialClose();
    EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kIer), c.found_ier);
    // The found value comes back with DTR added, because the open turned DTR on and nothing here
    // turned it off.
    EXPECT_EQ(m.In(mcr), c.found_mcr | kMcrDtr) << "DTR was on at the close";
    EXPECT_EQ(link.ReceiveCount(), 0);
    // Data ready still set means that nobody has read the byte. This check must precede the read
    // of the data register below, which empties the receiver.
    EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kLsr) & kLsrDataReady, c.byte_waiting ? kLsrDataReady : 0);
    EXPECT_EQ(earlier_handler_calls > 0, c.earlier_handler_runs);
    if (c.byte_waiting) {
      EXPECT_EQ(m.In(kCom1 + pc::Uart8250::kData), 0x5A);
    }
  }
}

// Writing back the whole mask saved at the open would undo changes that others made meanwhile.
// Only bit 4 may return to its found state; IRQ3 stays unmasked and IRQ1 masked.
TEST_F(SerialLinkTest, CloseRestoresOnlyItsOwnMaskBit) {
  const uint8_t found = PicMask();
  // IRQ4 must be masked at the start, or its return to that state would prove nothing.
  ASSERT_EQ(found & kIrq4Bit, kIrq4Bit);
  ASSERT_EQ(Open(), OpenStatus::Open);
  // Someone else unmasks IRQ3 and masks IRQ1 meanwhile.
  m().Out(pc::Pic8259::kMaskPort, static_cast<uint8_t>((PicMask() & ~kIrq3Bit) | 0x02));
  link_.SerialClose();
  EXPECT_EQ(PicMask(), static_cast<uint8_t>((found & ~kIrq3Bit) | 0x02));
  // Closing twice does nothing more.
  m().Out(pc::Pic8259::kMaskPort, 0x00);
  // Had the second close restored the mask again, bit 4 would be set here.
  link_.SerialClose();
  EXPECT_EQ(PicMask(), 0x00);
}

// The new receive ring must lie in another segment than the first, and the reopened link must
// still send.
TEST_F(SerialLinkTest, ReopenAllocatesFreshStorage) {
  ASSERT_EQ(Open(), OpenStatus::Open);
  const uint16_t first = link_.receive_ring().segment;
  link_.SerialClose();
  ASSERT_EQ(Open(), OpenStatus::Open);
  EXPECT_NE(link_.receive_ring().segment, first);
  link_.SendLine("x");
  Drain();
  EXPECT_EQ(Wire(), (std::vector<uint8_t>{'x', 13, 10}));
}

TEST_F(SerialLinkTest, ReopenedRingsStayInsideTheirNewStorage) {
  // The first session leaves the receive ring's indices far into its block.
  ASSERT_EQ(Open(1024, 128), OpenStatus::Open);
  // Reading each byte as it arrives keeps the ring from filling while head moves on to 1000, short
  // of the wrap at 1024.
  for (int i = 0; i < 1000; ++i) {
    m().uart(0)->Receive(0x11);
    m().Sync();
    ASSERT_EQ(link_.SerialReceive(), "\x11");
  }
  ASSERT_EQ(link_.receive_ring().head, 1000);
  link_.SerialClose();
  // A byte arrives while the port is closed and waits in the UART; it comes
  // in the moment the reopened port's IRQ is unmasked.
  m().uart(0)->Receive(0xA5);
  m().Sync();
  ASSERT_EQ(Open(8, 8), OpenStatus::Open);
  // An 8-byte ring gets 8 / 16 + 1 = 1 paragraph, that is 16 bytes. If head still stood at 1000
  // when the waiting byte came in, the byte would be written far outside that block.
  const uint16_t rx = link_.receive_ring().segment;
  EXPECT_NE(m().PeekB(rx, 1000), 0xA5) << "stored 1000 bytes past the start of a 16-byte block";
  EXPECT_EQ(link_.receive_ring().head, 0);
  EXPECT_EQ(link_.ReceiveCount(), 0);
  // The small rings work from their first byte.
  link_.SetSpeed(4800);
  link_.SetLineFormat("N", 8, 2);
  // Ten characters plus CR and LF are 12 bytes, more than the ring's 8, so the transmit ring must
  // wrap and the caller must wait for room.
  link_.SendLine("abcdefghij");
  Drain();
  EXPECT_EQ(Wire(), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 13, 10}));
}

TEST_F(SerialLinkTest, FrameGoesOutBackToBackAndTransmitInterruptSwitchesOff) {
  OpenRigLine();
  const uint8_t frame[] = {0, 0, 0, 0, 7};
  // A length of 1 is given because a literal holding just a zero byte would make an empty string.
  for (int i = 0; i < 4; ++i) link_.SendText(std::string(1, '\0'));
  link_.SendLine(std::string(1, '\7'));
  Drain();
  const auto& bytes = tm_.com1().bytes();
  ASSERT_EQ(bytes.size(), 7u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(bytes[i].value, frame[i]);
  EXPECT_EQ(bytes[5].value, 13);
  EXPECT_EQ(bytes[6].value, 10);
  // Equal spacing of exactly one character time shows that the handler supplies each byte before
  // the one ahead of it has left; a late byte would leave a gap.
  for (size_t i = 1; i < bytes.size(); ++i)
    EXPECT_EQ(bytes[i].time - bytes[i - 1].time, kCharacterTime) << i;
  // Seven character times from the first start bit to the last stop bit.
  const int64_t on_wire = bytes.back().time + kCharacterTime - bytes.front().time;
  EXPECT_NEAR(static_cast<double>(on_wire) / kMs, 7 * 2.2917, 0.001);
  // With nothing more to send, the handler must have cleared the transmit-empty bit, leaving only
  // the receive interrupt on.
  IdleFor(10 * kMs);
  EXPECT_EQ(Reg(pc::Uart8250::kIer), kIerReceivedData);
}

// SendLine with an empty text does not even send CR and LF.
TEST_F(SerialLinkTest, EmptyTextsQueueNothing) {
  OpenRigLine();
  link_.SendLine("");
  link_.SendText("");
  Drain();
  EXPECT_TRUE(Wire().empty());
}

// With the handler stopped, 128 bytes fill the ring and the 129th holds SendText. The callback
// scheduled at 50 ms runs while the caller waits, records the full ring and the silent wire, and
// unmasks IRQ4. The first interrupt frees a place, so SendText returns within one character time.
TEST_F(SerialLinkTest, FullRingHoldsTheCallerUntilTheHandlerSends) {
  OpenRigLine();
  // Stop the handler: IRQ4 masked at the controller.
  m().Out(pc::Pic8259::kMaskPort, static_cast<uint8_t>(PicMask() | kIrq4Bit));
  const int64_t release_at = tm_.host().Now() + 50 * kMs;
  // Both start with values that the checks below reject, so a callback that never ran cannot pass.
  int held_count = -1;
  size_t wire_at_release = 99;
  tm_.host().At(release_at, [&] {
    held_count = link_.TransmitCount();
    wire_at_release = tm_.com1().bytes().size();
    tm_.machine().pic().Write(pc::Pic8259::kMaskPort,
                              static_cast<uint8_t>(tm_.machine().pic().mask() & ~kIrq4Bit));
  });
  std::string text;
  // The values 0 to 128 all differ, so a lost, repeated or swapped byte shows.
  for (int i = 0; i < 129; ++i) text.push_back(static_cast<char>(i));
  link_.SendText(text);
  EXPECT_GE(tm_.host().Now(), release_at);
  EXPECT_LT(tm_.host().Now(), release_at + kCharacterTime) << "returns as soon as there is room";
  EXPECT_EQ(held_count, 128);
  EXPECT_EQ(wire_at_release, 0u);
  Drain();
  const auto wire = Wire();
  ASSERT_EQ(wire.size(), 129u);
  for (int i = 0; i < 129; ++i) EXPECT_EQ(wire[static_cast<size_t>(i)], i);
  EXPECT_EQ(tm_.com1().bytes().front().time, release_at);
}

// Clearing empties the ring but leaves the transmit interrupt enabled. Once IRQ4 is unmasked, the
// handler finds nothing to send and turns it off itself.
TEST_F(SerialLinkTest, ClearTransmitStopsQueuedBytes) {
  OpenRigLine();
  m().Out(pc::Pic8259::kMaskPort, static_cast<uint8_t>(PicMask() | kIrq4Bit));
  link_.SendText("hello");
  link_.ClearTransmit();
  EXPECT_EQ(link_.TransmitCount(), 0);
  EXPECT_EQ(Reg(pc::Uart8250::kIer), kIerReceivedData | kIerTransmitEmpty);
  m().Out(pc::Pic8259::kMaskPort, static_cast<uint8_t>(PicMask() & ~kIrq4Bit));
  IdleFor(10 * kMs);
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(Reg(pc::Uart8250::kIer), kIerReceivedData) << "switched off at its next occurrence";
}

TEST_F(SerialLinkTest, ReceiveRingKeepsTheFirstSizeBytes) {
  ASSERT_EQ(Open(8, 128), OpenStatus::Open);
  EXPECT_EQ(link_.SerialReceive(), "");
  // Eleven bytes are offered to a ring of 8: a to h stay, and the last three are dropped without
  // overwriting the oldest.
  for (int i = 0; i < 8 + 3; ++i) {
    m().uart(0)->Receive(static_cast<uint8_t>('a' + i));
    m().Sync();
  }
  EXPECT_EQ(link_.ReceiveCount(), 8);
  std::string got;
  for (std::string s; !(s = link_.SerialReceive()).empty();) got += s;
  EXPECT_EQ(got, "abcdefgh");
  EXPECT_EQ(link_.ReceiveCount(), 0);
  // The ring wraps: more bytes still come out in order.
  for (char c : std::string("xyz")) {
    m().uart(0)->Receive(static_cast<uint8_t>(c));
    m().Sync();
  }
  got.clear();
  for (int i = 0; i < 3; ++i) got += link_.SerialReceive();
  EXPECT_EQ(got, "xyz");
  // Eight stored bytes plus three more make 11, and 11 - 8 = 3. The dropped bytes did not move
  // head.
  EXPECT_EQ(link_.receive_ring().head, 3);
}

// CTS stays on in both readings, so only the carrier line decides between -1 and 0. SetDtr changes
// bit 0 alone, 0x0B to 0x0A and back, and accepts -1 for on.
TEST_F(SerialLinkTest, ModemLines) {
  ASSERT_EQ(Open(), OpenStatus::Open);
  tm_.com1().set_modem_lines(pc::kMsrCarrier | pc::kMsrCts);
  EXPECT_EQ(link_.CarrierDetect(), -1);
  tm_.com1().set_modem_lines(pc::kMsrCts);
  EXPECT_EQ(link_.CarrierDetect(), 0);
  link_.SetDtr(0);
  EXPECT_EQ(Reg(pc::Uart8250::kMcr), 0x0A);
  EXPECT_FALSE(tm_.com1().dtr());
  link_.SetDtr(-1);
  EXPECT_EQ(Reg(pc::Uart8250::kMcr), 0x0B);
}

// The carrier is on at the device, yet a closed link reports 0. Register values and the divisor
// stay as they were, and text sent while closed is discarded, not kept for later.
TEST_F(SerialLinkTest, NothingHappensWhileClosed) {
  tm_.com1().set_modem_lines(pc::kMsrCarrier);
  SetReg(pc::Uart8250::kLcr, 0x03);
  link_.SetSpeed(4800);
  link_.SetLineFormat("E", 7, 1);
  link_.SendText("abc");
  link_.SendLine("abc");
  link_.SetDtr(1);
  EXPECT_EQ(link_.CarrierDetect(), 0);
  EXPECT_EQ(link_.SerialReceive(), "");
  EXPECT_EQ(link_.TransmitCount(), 0);
  EXPECT_EQ(Reg(pc::Uart8250::kLcr), 0x03);
  EXPECT_EQ(Reg(pc::Uart8250::kMcr), 0x00);
  EXPECT_EQ(m().uart(0)->settings().divisor, 0);
  IdleFor(10 * kMs);
  EXPECT_TRUE(Wire().empty());
}

// Data bits minus 5 go into bits 0 and 1, stop bits minus 1 into bit 2, and parity into bits 3 to
// 5. E, 7, 1 gives 2 + 0x18 = 0x1A. Only the first letter of the parity counts, in either case; an
// unknown or empty one means none.
TEST_F(SerialLinkTest, LineFormatValues) {
  ASSERT_EQ(Open(), OpenStatus::Open);
  const struct {
    const char* parity;
    int16_t data, stop;
    uint8_t lcr;
  } cases[] = {
      {"N", 8, 2, 0x07}, {"n", 8, 2, 0x07}, {"E", 7, 1, 0x1A},    {"O", 8, 1, 0x0B},
      {"M", 8, 1, 0x2B}, {"S", 8, 1, 0x3B}, {"", 8, 1, 0x03},     {"Even", 8, 1, 0x1B},
      {"X", 5, 1, 0x00}, {"s", 6, 2, 0x3D}, {"N", 9, 3, 0x00},  // out of range: the formula's bits
  };
  for (const auto& c : cases) {
    // Starting with every bit set except the divisor latch shows that the whole register is
    // replaced, with no old bits left over.
    SetReg(pc::Uart8250::kLcr, 0xFF & ~kLcrDivisorLatch);
    link_.SetLineFormat(c.parity, c.data, c.stop);
    EXPECT_EQ(Reg(pc::Uart8250::kLcr), c.lcr) << c.parity << " " << c.data << " " << c.stop;
  }
}

// The divisor is 115200 / rate, rounded down: 7000 gives 16 and 65535 gives 1. Zero, negative
// rates and rates above 65535 change nothing, nor does 1, whose divisor of 115200 does not fit in
// 16 bits.
TEST_F(SerialLinkTest, SpeedDivisors) {
  ASSERT_EQ(Open(), OpenStatus::Open);
  link_.SetLineFormat("E", 7, 1);
  const struct {
    int32_t rate;
    uint16_t divisor;  // 0: left as it was
  } cases[] = {
      {4800, 24}, {9600, 12}, {2400, 48},   {1200, 96}, {300, 384}, {7000, 16}, {57600, 2},
      {65535, 1}, {0, 0},     {1, 0},       {-4800, 0}, {70000, 0}, {115200, 0},
  };
  for (const auto& c : cases) {
    link_.SetSpeed(4800);
    // Leaves divisor 12, the value expected when the rate under test is refused.
    link_.SetSpeed(9600);  // something to change from
    link_.SetSpeed(c.rate);
    EXPECT_EQ(m().uart(0)->settings().divisor, c.divisor ? c.divisor : 12) << c.rate;
    EXPECT_EQ(Reg(pc::Uart8250::kLcr), 0x1A) << "the format stays, the latch is closed";
  }
  // Here parity is passed as a number: 0 gives the same register value as the letter N.
  link_.SetLineControl(0, 8, 2);
  EXPECT_EQ(Reg(pc::Uart8250::kLcr), 0x07);
}

}  // namespace
