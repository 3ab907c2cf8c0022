// An 8250/16450 UART as seen at its eight I/O offsets, and the line it drives.
//
// Modelled: receive buffer and transmit holding register, the divisor latch
// behind LCR bit 7, IER, IIR with the 8250's cause priorities (line status,
// received data, transmitter holding empty, modem status) and its read side
// effects, LCR, MCR (DTR, RTS, OUT1, OUT2 gating the IRQ line, loopback), LSR
// (data ready, overrun, holding empty, transmitter empty) and MSR with its
// delta bits. Transmit timing follows the divisor and the line format: a byte
// written into an empty transmitter moves to the shift register at once, and
// the shift register frees one character time later. The host-facing
// SerialLine gets each byte when it starts on the wire.
//
// Quirks kept because drivers rely on them: writing IER with the transmit
// interrupt enabled while the holding register is empty raises that
// interrupt at once; reading IIR while it reports the transmit cause clears
// it. In loopback the shift register's output comes back to the receiver one
// character time later, DTR, RTS, OUT1 and OUT2 read back as DSR, CTS, RI and
// DCD, the line sees its outputs drop and gets no bytes, and, as on a PC
// board, the IRQ no longer reaches the bus (the OUT2 pin is held inactive).
// A divisor of 0 counts as 65536, as the 8250's counter does.
// Left out: FIFOs, break, parity and framing errors on receive, the scratch
// register's use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "pc/line_settings.h"

namespace pc {

// Modem status register bits the host can report.
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrRing = 0x40;
inline constexpr uint8_t kMsrCarrier = 0x80;

// Register bits, named after the 8250 datasheet, for the model and for the
// drivers that program it.
namespace uart {
// Interrupt enable register.
inline constexpr uint8_t kIerReceivedData = 0x01;
inline constexpr uint8_t kIerTransmitEmpty = 0x02;
inline constexpr uint8_t kIerLineStatus = 0x04;
inline constexpr uint8_t kIerModemStatus = 0x08;
inline constexpr uint8_t kIerWritable = 0x0F;
// Interrupt identification register: bit 0 clear while a cause is pending,
// bits 1-2 the cause of highest priority.
inline constexpr uint8_t kIirNonePending = 0x01;
inline constexpr uint8_t kIirCauseMask = 0x06;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirTransmitEmpty = 0x02;
inline constexpr uint8_t kIirModemStatus = 0x00;
// Line control register.
inline constexpr uint8_t kLcrWordLengthMask = 0x03;  // data bits - 5
inline constexpr uint8_t kLcrTwoStopBits = 0x04;
inline constexpr uint8_t kLcrParityEnable = 0x08;
inline constexpr uint8_t kLcrEvenParity = 0x10;
inline constexpr uint8_t kLcrStickParity = 0x20;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDivisorLatch = 0x80;
// Modem control register.
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;  // gates the IRQ line on a PC
inline constexpr uint8_t kMcrLoopback = 0x10;
inline constexpr uint8_t kMcrWritable = 0x1F;
// Line status register.
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParityError = 0x04;
inline constexpr uint8_t kLsrFramingError = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrTransmitHoldingEmpty = 0x20;
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;
// Modem status register: change bits below the line bits (kMsrCts...).
inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrDeltaDsr = 0x02;
inline constexpr uint8_t kMsrTrailingRing = 0x04;
inline constexpr uint8_t kMsrDeltaCarrier = 0x08;
inline constexpr uint8_t kMsrDeltas = 0x0F;
inline constexpr uint8_t kMsrLines = 0xF0;
}  // namespace uart

// Host side of a COM port: whatever stands at the other end of the cable.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // A byte starts on the wire at `time` (monotonic ns).
  virtual void Transmit(uint8_t byte, int64_t time) = 0;
  virtual void LineSettingsChanged(const LineSettings& settings) { (void)settings; }
  virtual void ModemControlChanged(bool dtr, bool rts) { (void)dtr; (void)rts; }
  // Current modem input lines as MSR bits 4-7.
  virtual uint8_t ModemLines() { return 0; }
  // The earliest time, at or after `time`, at which the line lets the next
  // byte start. A line that answers later holds the transmitter, as flow
  // control would: the byte waits in the holding register, which reads as
  // full, so the driver's ring fills and its caller waits for room.
  virtual int64_t ClearToSendAt(int64_t time) { return time; }
};

class Uart8250 {
 public:
  // Register offsets from the base address.
  enum Offset : uint8_t {
    kData = 0,        // RBR (read) / THR (write) / DLL
    kIer = 1,         // IER / DLM
    kIir = 2,
    kLcr = 3,
    kMcr = 4,
    kLsr = 5,
    kMsr = 6,
    kScratch = 7,
  };

  Uart8250(uint16_t base, int irq, SerialLine& line);

  uint16_t base() const { return base_; }
  int irq() const { return irq_; }

  // Power-on values.
  void Reset(int64_t now);

  // Bus side; the machine brings the UART to the current time first.
  uint8_t Read(uint8_t offset);
  void Write(uint8_t offset, uint8_t value);

  // Time.
  void AdvanceTo(int64_t now);
  int64_t NextEventTime() const;  // kNever when idle

  // The IRQ output (before the 8259), already gated by MCR OUT2.
  bool irq_line() const;

  // Line side: a byte arrived from the far end.
  void Receive(uint8_t byte);
  // The host's modem input lines changed.
  void ModemLinesChanged();

  // Extra gap after each transmitted character (pacing for slow rigs).
  void SetMinimumGap(int64_t ns) { min_gap_ = ns; }

  const LineSettings& settings() const { return settings_; }
  SerialLine& line() { return line_; }

 private:
  uint8_t PendingCause() const;  // IIR value
  void UpdateInterrupt();
  void StartTransmit(uint8_t byte, int64_t time);
  // Starts the byte in the holding register at `time` if the line lets it,
  // or holds it until the line says.
  void StartHeldByte(int64_t time);
  void ShiftRegisterFree(int64_t time);
  int64_t CharacterTime() const;
  void SettingsChanged();
  void ModemControlOutputs();
  void RefreshModemInputs();
  void ReceiveByte(uint8_t byte);
  bool loopback() const { return (mcr_ & uart::kMcrLoopback) != 0; }

  uint16_t base_;
  int irq_;
  SerialLine& line_;
  int64_t now_ = 0;
  int64_t min_gap_ = 0;
  int64_t hold_until_ = 0;  // a byte held for the line asks again then

  uint8_t rbr_ = 0, thr_ = 0, tsr_ = 0;
  bool thr_full_ = false, tsr_busy_ = false;
  int64_t tsr_done_ = 0;  // when the shift register frees
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = 0, scratch_ = 0;
  uint8_t msr_lines_ = 0;   // MSR bits 4-7 as last seen
  uint8_t msr_deltas_ = 0;  // MSR bits 0-3, cleared when MSR is read
  uint16_t divisor_ = 0;
  bool thre_pending_ = false;  // transmitter-empty interrupt condition
  bool interrupt_ = false;      // interrupt output before the OUT2 gate
  std::optional<LineSettings> reported_settings_;  // as last told to the line
  bool dtr_out_ = false, rts_out_ = false;  // as last told to the line
  LineSettings settings_;
};

}  // namespace pc
