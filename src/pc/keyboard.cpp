/*
 * Passes strokes from the host's queue through a one-stroke latch that the interrupt handler
 * reads, and keeps the BIOS buffer's words in a queue of their own.
 */
#include "pc/keyboard.h"

namespace pc {

void Keyboard::Press(KeyStroke stroke) { controller_.push_back(stroke); }

bool Keyboard::irq_wanted() const { return !raised_ && !controller_.empty(); }

// Call only while irq_wanted() holds: front() needs a waiting stroke.
void Keyboard::MarkRaised() {
  latched_ = controller_.front();
  controller_.pop_front();
  raised_ = true;
}

uint8_t Keyboard::ReadData() {
  raised_ = false;
  return latched_ ? latched_->scan : 0;
}

uint16_t Keyboard::BufferPop() {
  const uint16_t word = buffer_.front();
  buffer_.pop_front();
  return word;
}

void Keyboard::Reset() {
  controller_.clear();
  latched_.reset();
  raised_ = false;
  buffer_.clear();
}

}  // namespace pc
