#include "pc/interrupts.h"

namespace pc {

void Pic8259::Reset() {
  // The AT BIOS leaves the timer, keyboard and cascade lines (and the
  // floppy) unmasked; the serial lines stay masked until a driver opens them.
  imr_ = 0xB8;
  irr_ = 0;
  isr_ = 0;
  lines_ = 0;
}

void Pic8259::SetLine(int irq, bool level) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  const bool was = (lines_ & bit) != 0;
  if (level && !was) irr_ |= bit;  // edge-triggered: requests on the rise
  if (level)
    lines_ |= bit;
  else
    lines_ &= static_cast<uint8_t>(~bit);
}

void Pic8259::Pulse(int irq) { irr_ |= static_cast<uint8_t>(1u << irq); }

uint8_t Pic8259::Read(uint16_t port) const {
  if (port == kMaskPort) return imr_;
  return irr_;  // OCW3 default: reading the command port gives the IRR
}

void Pic8259::Write(uint16_t port, uint8_t value) {
  if (port == kMaskPort) {
    imr_ = value;
    return;
  }
  if (value == kNonSpecificEoi) {
    for (int irq = 0; irq < 8; ++irq) {
      const uint8_t bit = static_cast<uint8_t>(1u << irq);
      if (isr_ & bit) {
        isr_ &= static_cast<uint8_t>(~bit);
        break;
      }
    }
  }
}

int Pic8259::Pending() const {
  for (int irq = 0; irq < 8; ++irq) {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (isr_ & bit) return -1;  // equal or higher priority in service
    if ((irr_ & bit) && !(imr_ & bit)) return irq;
  }
  return -1;
}

void Pic8259::Acknowledge(int irq) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr_ &= static_cast<uint8_t>(~bit);
  isr_ |= bit;
}

}  // namespace pc
