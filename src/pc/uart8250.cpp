/*
 * Models the chip as registers plus explicit times, with no clock of its own. A written byte waits
 * in thr_ until the line gives leave, moves to tsr_, and is finished by AdvanceTo(), which then
 * pulls in the next one. Write() starts bytes at now_, so time has to be advanced before a
 * register is touched. Entry points that change a cause end in UpdateInterrupt(), which works the
 * interrupt output out afresh from the registers.
 */
#include "pc/uart8250.h"

#include "pc/host_interface.h"

namespace pc {

using namespace uart;

namespace {

// Loopback wiring: each modem output comes back on one modem input.
uint8_t LoopedModemLines(uint8_t mcr) {
  uint8_t lines = 0;
  if (mcr & kMcrDtr) lines |= kMsrDsr;
  if (mcr & kMcrRts) lines |= kMsrCts;
  if (mcr & kMcrOut1) lines |= kMsrRing;
  if (mcr & kMcrOut2) lines |= kMsrCarrier;
  return lines;
}

// For example, LCR 0x1B gives 8 data bits, 1 stop bit and 'E'. With stick parity the even bit
// selects space ('S') and its absence mark ('M').
LineSettings SettingsFrom(uint16_t divisor, uint8_t lcr) {
  LineSettings s;
  s.divisor = divisor;
  s.lcr = static_cast<uint8_t>(lcr & ~kLcrDivisorLatch);
  s.data_bits = static_cast<uint8_t>(5 + (lcr & kLcrWordLengthMask));
  s.stop_bits = (lcr & kLcrTwoStopBits) ? 2 : 1;
  if (!(lcr & kLcrParityEnable))
    s.parity = 'N';
  else if (lcr & kLcrStickParity)
    s.parity = (lcr & kLcrEvenParity) ? 'S' : 'M';
  else
    s.parity = (lcr & kLcrEvenParity) ? 'E' : 'O';
  return s;
}

}  // namespace

Uart8250::Uart8250(uint16_t base, int irq, SerialLine& line) : base_(base), irq_(irq), line_(line) {
  Reset(0);
}

void Uart8250::Reset(int64_t now) {
  now_ = now;
  rbr_ = thr_ = tsr_ = 0;
  thr_full_ = tsr_busy_ = false;
  tsr_done_ = 0;
  hold_until_ = 0;
  ier_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  lsr_ = kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty;
  scratch_ = 0;
  divisor_ = 0;
  thre_pending_ = false;
  msr_deltas_ = 0;
  // Lines already up at reset become the baseline, so they raise no change bits.
  msr_lines_ = line_.ModemLines() & kMsrLines;
  settings_ = SettingsFrom(divisor_, lcr_);
  // Forgetting what was reported makes the next change with the latch closed reach the line, even
  // if the values are the same.
  reported_settings_.reset();
  dtr_out_ = rts_out_ = false;
  UpdateInterrupt();
}

int64_t Uart8250::CharacterTime() const { return settings_.CharacterTime(); }

// The order of the tests is the priority. The modem cause is 0, so callers must compare with
// kIirNonePending, not test for zero.
uint8_t Uart8250::PendingCause() const {
  if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors)) return kIirLineStatus;
  if ((ier_ & kIerReceivedData) && (lsr_ & kLsrDataReady)) return kIirReceivedData;
  if ((ier_ & kIerTransmitEmpty) && thre_pending_) return kIirTransmitEmpty;
  if ((ier_ & kIerModemStatus) && msr_deltas_) return kIirModemStatus;
  return kIirNonePending;
}

void Uart8250::UpdateInterrupt() { interrupt_ = PendingCause() != kIirNonePending; }

// interrupt_ is kept apart from the gate: a cause that arose while OUT2 was off shows as soon as
// OUT2 is set.
bool Uart8250::irq_line() const {
  return interrupt_ && (mcr_ & kMcrOut2) && !loopback();
}

uint8_t Uart8250::Read(uint8_t offset) {
  uint8_t value = 0xFF;
  switch (offset & 7) {
    case kData:
      if (lcr_ & kLcrDivisorLatch) {
        value = static_cast<uint8_t>(divisor_ & 0xFF);
      } else {
        value = rbr_;
        lsr_ &= static_cast<uint8_t>(~kLsrDataReady);
      }
      break;
    case kIer:
      value = (lcr_ & kLcrDivisorLatch) ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
      break;
    case kIir:
      // A higher cause hides the transmit one, which then stays pending for a later read.
      value = PendingCause();
      // Reading the transmit cause is how a driver acknowledges it.
      if (value == kIirTransmitEmpty) thre_pending_ = false;
      break;
    case kLcr:
      value = lcr_;
      break;
    case kMcr:
      value = mcr_;
      break;
    case kLsr:
      value = lsr_;
      lsr_ &= static_cast<uint8_t>(~kLsrErrors);
      break;
    case kMsr:
      // The change bits must be gathered before they are returned and cleared.
      RefreshModemInputs();
      value = static_cast<uint8_t>(msr_lines_ | msr_deltas_);
      msr_deltas_ = 0;
      break;
    case kScratch:
      value = scratch_;
      break;
  }
  UpdateInterrupt();
  return value;
}

void Uart8250::Write(uint8_t offset, uint8_t value) {
  switch (offset & 7) {
    case kData:
      if (lcr_ & kLcrDivisorLatch) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        SettingsChanged();
        break;
      }
      // Cleared before the byte is started, because StartTransmit() sets it again when the byte
      // moves straight on; the other way round that interrupt would be lost.
      thre_pending_ = false;
      thr_ = value;  // a byte still waiting here is overwritten, as on the chip
      thr_full_ = true;
      lsr_ &= static_cast<uint8_t>(~(kLsrTransmitHoldingEmpty | kLsrTransmitterEmpty));
      if (!tsr_busy_) StartHeldByte(now_);
      break;
    case kIer:
      if (lcr_ & kLcrDivisorLatch) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        SettingsChanged();
        break;
      }
      ier_ = value & kIerWritable;
      if ((ier_ & kIerTransmitEmpty) && !thr_full_) thre_pending_ = true;
      break;
    case kIir:
      break;  // read only on the 8250
    case kLcr:
      lcr_ = value;
      SettingsChanged();
      break;
    case kMcr:
      mcr_ = value & kMcrWritable;
      // Outputs go first, so a line that answers DTR or RTS by changing its inputs is seen within
      // the same write.
      ModemControlOutputs();
      RefreshModemInputs();
      break;
    case kLsr:
    case kMsr:
      break;  // factory test registers: writes are not modelled
    case kScratch:
      scratch_ = value;
      break;
  }
  UpdateInterrupt();
}

void Uart8250::StartHeldByte(int64_t time) {
  const int64_t start = line_.ClearToSendAt(time);
  // A held byte stays in thr_ with thr_full_ set and the shift register idle; AdvanceTo() asks
  // again at hold_until_.
  if (start > time) {
    hold_until_ = start;
    return;
  }
  StartTransmit(thr_, time);
}

void Uart8250::StartTransmit(uint8_t byte, int64_t time) {
  tsr_ = byte;
  tsr_busy_ = true;
  // The end time is fixed here, so a later change of settings affects only the bytes that follow.
  tsr_done_ = time + CharacterTime() + min_gap_;
  thr_full_ = false;
  thre_pending_ = true;
  lsr_ |= kLsrTransmitHoldingEmpty;
  lsr_ &= static_cast<uint8_t>(~kLsrTransmitterEmpty);
  if (!loopback()) line_.Transmit(byte, time);
}

void Uart8250::ShiftRegisterFree(int64_t time) {
  const uint8_t sent = tsr_;
  tsr_busy_ = false;
  if (loopback()) ReceiveByte(sent);
  if (thr_full_) {
    StartHeldByte(time);
  } else {
    // Set only when both registers are empty, unlike the holding-empty bit, which returns as soon
    // as a byte moves on.
    lsr_ |= kLsrTransmitterEmpty;
  }
}

void Uart8250::AdvanceTo(int64_t now) {
  for (;;) {
    // Each step runs at its own due time, not at `now`, so late calls do not stretch the output.
    // With 1 ms characters, no gap and a willing line, two bytes written at 0 and one call at 5 ms
    // start the second byte at 1 ms and free it at 2 ms.
    if (tsr_busy_ && tsr_done_ <= now) {
      ShiftRegisterFree(tsr_done_);
    } else if (!tsr_busy_ && thr_full_ && hold_until_ <= now) {
      const int64_t asked = hold_until_;
      StartHeldByte(asked);
      if (!tsr_busy_ && hold_until_ <= asked) break;  // the line must move on first
    } else {
      break;
    }
  }
  if (now > now_) now_ = now;
  UpdateInterrupt();
}

int64_t Uart8250::NextEventTime() const {
  if (tsr_busy_) return tsr_done_;
  return thr_full_ ? hold_until_ : kNever;
}

void Uart8250::ReceiveByte(uint8_t byte) {
  // The unread byte is lost to the new one, and the overrun bit records it until LSR is read.
  if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
  rbr_ = byte;
  lsr_ |= kLsrDataReady;
}

void Uart8250::Receive(uint8_t byte) {
  if (loopback()) return;  // the receiver listens to the transmitter only
  ReceiveByte(byte);
  UpdateInterrupt();
}

void Uart8250::ModemLinesChanged() {
  RefreshModemInputs();
  UpdateInterrupt();
}

void Uart8250::RefreshModemInputs() {
  const uint8_t lines = static_cast<uint8_t>(
      (loopback() ? LoopedModemLines(mcr_) : line_.ModemLines()) & kMsrLines);
  // Change bits pile up until MSR is read, so a line that drops and returns in between still
  // shows. Going from 0x30 to 0x10 gives 0x20 here and sets the DSR change bit. Ring counts only
  // when it falls.
  const uint8_t changed = lines ^ msr_lines_;
  if (changed & kMsrCts) msr_deltas_ |= kMsrDeltaCts;
  if (changed & kMsrDsr) msr_deltas_ |= kMsrDeltaDsr;
  if (changed & kMsrCarrier) msr_deltas_ |= kMsrDeltaCarrier;
  if ((msr_lines_ & kMsrRing) && !(lines & kMsrRing)) msr_deltas_ |= kMsrTrailingRing;
  msr_lines_ = lines;
}

void Uart8250::ModemControlOutputs() {
  // In loopback the outputs are held inactive towards the line.
  const bool dtr = !loopback() && (mcr_ & kMcrDtr);
  const bool rts = !loopback() && (mcr_ & kMcrRts);
  // MCR writes that alter only OUT1 or OUT2 do not disturb the line.
  if (dtr == dtr_out_ && rts == rts_out_) return;
  dtr_out_ = dtr;
  rts_out_ = rts;
  line_.ModemControlChanged(dtr, rts);
}

void Uart8250::SettingsChanged() {
  settings_ = SettingsFrom(divisor_, lcr_);  // the timing follows at once
  // While the divisor latch is open the divisor may be half written; the
  // line hears of the new settings when the latch closes.
  if (lcr_ & kLcrDivisorLatch) return;
  // Writing LCR 0x83, then 12 and 0 to the divisor, then LCR 0x03 tells the line at most once,
  // with divisor 12 and 8 data bits.
  if (reported_settings_ && *reported_settings_ == settings_) return;
  reported_settings_ = settings_;
  line_.LineSettingsChanged(settings_);
}

}  // namespace pc
