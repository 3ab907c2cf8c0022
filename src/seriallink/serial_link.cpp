// The port driver: opening and closing a port, the interrupt handler, the
// receive side and the modem lines, the line settings and the transmit
// operations.
#include "seriallink/serial_link.h"

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/uart8250.h"

namespace seriallink {

using namespace pc::uart;

const PortInfo kPortTable[5] = {
    {0, 0, 0, 0},
    {0x3F8, 4, 0x0C, 0x10},
    {0x2F8, 3, 0x0B, 0x08},
    {0x3E8, 4, 0x0C, 0x10},
    {0x2E8, 3, 0x0B, 0x08},
};

namespace {

constexpr uint16_t kPicCommandPort = pc::Pic8259::kCommandPort;
constexpr uint16_t kPicMaskPort = pc::Pic8259::kMaskPort;
constexpr uint8_t kEndOfInterrupt = pc::Pic8259::kNonSpecificEoi;
constexpr uint16_t kParagraph = 16;
constexpr uint8_t kPushAxOpcode = 0x50;  // how the handler's code begins

// The line control value for the driver's parity code, data and stop bits.
constexpr uint8_t kParityShift = 4;
constexpr uint8_t kStopBitsShift = 2;
constexpr uint8_t kFirstDataBits = 5;

constexpr uint8_t kLineEnd[] = {13, 10};

uint16_t Advance(uint16_t index, uint16_t size) {
  ++index;
  return index >= size ? 0 : index;
}

uint16_t StorageParagraphs(uint16_t size) { return static_cast<uint16_t>(size / kParagraph + 1); }

}  // namespace

SerialLink::SerialLink(pc::Machine& machine) : m_(machine) {}

// --- Opening and closing ---------------------------------------------------

OpenStatus SerialLink::SerialOpen(int16_t port, uint16_t receive_size, uint16_t transmit_size,
                                  int16_t* status) {
  auto result = [status](OpenStatus s) {
    if (status) *status = static_cast<int16_t>(s);
    return s;
  };
  if (open_) return result(OpenStatus::AlreadyOpen);
  if (port < 1 || port > 4) return result(OpenStatus::NoPort);

  const PortInfo& info = kPortTable[port];
  port_base_ = info.base;
  vector_ = info.vector;
  irq_mask_bit_ = info.mask_bit;

  // An empty bus reads back all ones; a UART keeps the 0 we write.
  const uint16_t ier = static_cast<uint16_t>(port_base_ + pc::Uart8250::kIer);
  saved_ier_ = m_.In(ier);
  m_.Out(ier, 0);
  if (m_.In(ier) != 0) return result(OpenStatus::NoPort);

  const auto rx_storage = m_.dos().Allocate(StorageParagraphs(receive_size));
  if (!rx_storage) return result(OpenStatus::NoMemory);
  const auto tx_storage = m_.dos().Allocate(StorageParagraphs(transmit_size));
  if (!tx_storage) {
    m_.dos().Free(*rx_storage);
    return result(OpenStatus::NoMemory);
  }
  // The indices start over with the new storage: those of an earlier open
  // may lie beyond the end of a smaller block, and a byte that waited in the
  // UART while the port was closed comes in as soon as the IRQ is unmasked.
  rx_ = RingBuffer{*rx_storage, receive_size};
  tx_ = RingBuffer{*tx_storage, transmit_size};

  saved_vector_ = m_.GetVector(vector_);
  m_.SetVector(vector_, pc::InterruptVector{[this] { SerialInterrupt(); }, kPushAxOpcode});

  // The IRQ stays masked while the UART is set up, so no half-set-up port
  // can interrupt.
  m_.Cli();
  saved_pic_mask_ = m_.In(kPicMaskPort);
  m_.Out(kPicMaskPort, static_cast<uint8_t>(saved_pic_mask_ | irq_mask_bit_));
  const uint16_t mcr = static_cast<uint16_t>(port_base_ + pc::Uart8250::kMcr);
  saved_mcr_ = m_.In(mcr);
  m_.Out(mcr, kMcrDtr | kMcrRts | kMcrOut2);
  // Transmit interrupts come on only while there is something to send.
  m_.Out(ier, kIerReceivedData);
  m_.Out(kPicMaskPort, static_cast<uint8_t>(m_.In(kPicMaskPort) & ~irq_mask_bit_));
  m_.Sti();

  ClearTransmit();
  ClearReceive();
  open_ = 1;
  return result(OpenStatus::Open);
}

void SerialLink::SerialClose() {
  if (!open_) return;
  open_ = 0;
  // The IRQ and the vector go back before the UART's registers: a found IER
  // with the transmit interrupt on, or a byte waiting in the receiver, raises
  // an interrupt the moment OUT2 and IER are back, and our handler would
  // serve it, switching that IER bit off or taking the byte.
  m_.Cli();
  // Only our own IRQ's bit comes back; others may have changed theirs.
  const uint8_t mask = m_.In(kPicMaskPort);
  m_.Out(kPicMaskPort, static_cast<uint8_t>((mask & ~irq_mask_bit_) | (saved_pic_mask_ & irq_mask_bit_)));
  m_.SetVector(vector_, saved_vector_);
  const uint16_t mcr = static_cast<uint16_t>(port_base_ + pc::Uart8250::kMcr);
  // DTR stays on if it is on now: dropping it would hang up the far end.
  m_.Out(mcr, static_cast<uint8_t>(saved_mcr_ | (m_.In(mcr) & kMcrDtr)));
  m_.Out(static_cast<uint16_t>(port_base_ + pc::Uart8250::kIer), saved_ier_);
  m_.Sti();
}

// --- The interrupt handler -------------------------------------------------

void SerialLink::SerialInterrupt() {
  const uint16_t base = port_base_;
  for (;;) {
    const uint8_t iir = m_.In(static_cast<uint16_t>(base + pc::Uart8250::kIir));
    if (iir & kIirNonePending) break;
    // Only the cause bits: a UART left with its FIFOs on sets bits 6-7 too.
    switch (iir & kIirCauseMask) {
      case kIirTransmitEmpty:
        if (tx_.count == 0) {
          const uint16_t ier = static_cast<uint16_t>(base + pc::Uart8250::kIer);
          m_.Out(ier, static_cast<uint8_t>(m_.In(ier) & ~kIerTransmitEmpty));
        } else if (m_.In(static_cast<uint16_t>(base + pc::Uart8250::kLsr)) & kLsrTransmitHoldingEmpty) {
          m_.Out(static_cast<uint16_t>(base + pc::Uart8250::kData), m_.PeekB(tx_.segment, tx_.tail));
          --tx_.count;
          tx_.tail = Advance(tx_.tail, tx_.size);
        }
        break;
      case kIirReceivedData: {
        const uint8_t byte = m_.In(static_cast<uint16_t>(base + pc::Uart8250::kData));
        if (rx_.count < rx_.size) {
          m_.PokeB(rx_.segment, rx_.head, byte);
          ++rx_.count;
          rx_.head = Advance(rx_.head, rx_.size);
        }
        break;
      }
      case kIirLineStatus:
        m_.In(static_cast<uint16_t>(base + pc::Uart8250::kLsr));
        break;
      default:  // modem status
        m_.In(static_cast<uint16_t>(base + pc::Uart8250::kMsr));
        break;
    }
  }
  m_.Out(kPicCommandPort, kEndOfInterrupt);
}

// --- Receive side and modem lines ------------------------------------------

std::string SerialLink::SerialReceive() {
  if (!open_ || rx_.count == 0) {
    received_.clear();
    return received_;
  }
  m_.Cli();
  const uint8_t byte = m_.PeekB(rx_.segment, rx_.tail);
  --rx_.count;
  rx_.tail = Advance(rx_.tail, rx_.size);
  m_.Sti();
  received_.assign(1, static_cast<char>(byte));
  return received_;
}

uint16_t SerialLink::ReceiveCount() const { return rx_.count; }
uint16_t SerialLink::TransmitCount() const { return tx_.count; }

void SerialLink::ClearReceive() {
  m_.Cli();
  rx_.head = rx_.tail = rx_.count = 0;
  m_.Sti();
}

void SerialLink::ClearTransmit() {
  // The transmit interrupt stays on; the handler turns it off when it next
  // finds the ring empty.
  m_.Cli();
  tx_.head = tx_.tail = tx_.count = 0;
  m_.Sti();
}

int16_t SerialLink::CarrierDetect() {
  if (!open_) return 0;
  return (m_.In(static_cast<uint16_t>(port_base_ + pc::Uart8250::kMsr)) & pc::kMsrCarrier) ? -1 : 0;
}

void SerialLink::SetDtr(int16_t on) {
  if (!open_) return;
  const uint16_t mcr = static_cast<uint16_t>(port_base_ + pc::Uart8250::kMcr);
  const uint8_t value = m_.In(mcr);
  m_.Out(mcr, on ? static_cast<uint8_t>(value | kMcrDtr) : static_cast<uint8_t>(value & ~kMcrDtr));
}

// --- Line settings -----------------------------------------------------------

void SerialLink::SetLineControl(int16_t parity_code, int16_t data_bits, int16_t stop_bits) {
  if (!open_) return;
  const auto p = static_cast<uint8_t>(parity_code);
  const auto d = static_cast<uint8_t>(data_bits);
  const auto s = static_cast<uint8_t>(stop_bits);
  uint8_t lcr = static_cast<uint8_t>(((d - kFirstDataBits) & kLcrWordLengthMask) |
                                     (((s - 1) & 1) << kStopBitsShift));
  if (p != 0)
    lcr = static_cast<uint8_t>(lcr | (((p - 1) & 3) << kParityShift) | kLcrParityEnable);
  m_.Out(static_cast<uint16_t>(port_base_ + pc::Uart8250::kLcr), lcr);
}

void SerialLink::SetLineFormat(std::string_view parity_text, int16_t data_bits, int16_t stop_bits) {
  int16_t code = 0;
  if (!parity_text.empty()) {
    char c = parity_text.front();
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'S')
      code = 4;
    else if (c == 'M')
      code = 3;
    else if (c == 'E')
      code = 2;
    else if (c == 'O')
      code = 1;
  }
  SetLineControl(code, data_bits, stop_bits);
}

void SerialLink::SetSpeed(int32_t rate) {
  if (!open_ || rate < 2 || rate > 0xFFFF) return;
  const auto divisor = static_cast<uint16_t>(kDivisorClockHz / rate);
  const uint16_t lcr = static_cast<uint16_t>(port_base_ + pc::Uart8250::kLcr);
  // The latch hides the data and IER registers, so the handler must not run
  // while it is open.
  m_.Cli();
  m_.Out(lcr, static_cast<uint8_t>(m_.In(lcr) | kLcrDivisorLatch));
  m_.OutW(port_base_, divisor);
  m_.Out(lcr, static_cast<uint8_t>(m_.In(lcr) & ~kLcrDivisorLatch));
  m_.Sti();
}

// --- Transmit ----------------------------------------------------------------

void SerialLink::Queue(uint8_t byte) {
  // A ring with no room at all could never take the byte; waiting for it
  // would stop the program for good.
  if (tx_.size == 0) return;
  // The handler makes room as the UART takes bytes; interrupts are on here.
  while (tx_.count >= tx_.size) m_.Idle();
  m_.Cli();
  m_.PokeB(tx_.segment, tx_.head, byte);
  tx_.head = Advance(tx_.head, tx_.size);
  ++tx_.count;
  const uint16_t ier = static_cast<uint16_t>(port_base_ + pc::Uart8250::kIer);
  m_.Out(ier, static_cast<uint8_t>(m_.In(ier) | kIerTransmitEmpty));
  m_.Sti();
}

void SerialLink::SendText(std::string_view text) {
  m_.Sti();
  if (!open_ || text.empty()) return;
  for (char c : text) Queue(static_cast<uint8_t>(c));
}

void SerialLink::SendLine(std::string_view text) {
  m_.Sti();
  if (!open_ || text.empty()) return;
  for (char c : text) Queue(static_cast<uint8_t>(c));
  for (uint8_t b : kLineEnd) Queue(b);
}

}  // namespace seriallink
