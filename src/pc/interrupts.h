// Interrupt vectors and the 8259 programmable interrupt controller.
//
// A vector is a C++ callable standing for the handler's code, plus the first
// byte of that code: the mouse-driver presence test looks at it (a short jump,
// 0xEB, marks an installed driver), and an unused vector points at an IRET.
//
// The 8259 is modelled in edge-triggered mode as the PC programs it: a rising
// IRQ line sets the request bit, delivery moves it to in-service, and a
// non-specific EOI (0x20 written to port 20h) clears the highest-priority
// in-service bit. Lower IRQ numbers have priority; an IRQ is delivered only
// while no IRQ of equal or higher priority is in service. The mask register
// is port 21h. Initialisation command words are not modelled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace pc {

inline constexpr uint8_t kIretOpcode = 0xCF;
inline constexpr uint8_t kShortJumpOpcode = 0xEB;

struct InterruptVector {
  std::function<void()> handler;   // empty: the vector points at an IRET
  uint8_t first_code_byte = kIretOpcode;

  explicit operator bool() const { return static_cast<bool>(handler); }
};

class Pic8259 {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kMaskPort = 0x21;
  static constexpr uint8_t kNonSpecificEoi = 0x20;
  static constexpr uint8_t kVectorBase = 0x08;

  void Reset();

  // Device side: the level of IRQ line n (0-7). A rising edge requests.
  void SetLine(int irq, bool level);
  // Raises a request on an edge-triggered line without tracking its level
  // (timer and keyboard, which pulse their lines).
  void Pulse(int irq);

  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  // The IRQ to deliver now, or -1. Delivery: Acknowledge(irq).
  int Pending() const;
  void Acknowledge(int irq);

  uint8_t mask() const { return imr_; }
  uint8_t in_service() const { return isr_; }
  uint8_t requests() const { return irr_; }

 private:
  uint8_t imr_ = 0;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
};

}  // namespace pc
