// The keyboard: controller, IRQ1 and the BIOS keyboard buffer.
//
// The host hands over keystrokes as a PC BIOS stores them, a scan code and a
// character code, plus a flag for a modifier key (Shift, Ctrl, Alt) pressed
// alone. Every stroke that goes down raises IRQ1 once; the BIOS's own
// handler on vector 09h reads the scan code from port 60h and puts the stroke
// into the 15-word buffer, except a modifier alone, which only raises the
// interrupt. A stroke that finds the buffer full is dropped with the bell, as
// a PC BIOS does. Strokes waiting in the controller are raised one at a time:
// the next one after the previous has been read from port 60h.
// Left out: break codes, LEDs, typematic settings.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace pc {

struct KeyStroke {
  uint8_t scan = 0;
  uint8_t ch = 0;
  bool modifier_only = false;  // Shift, Ctrl or Alt alone: raises IRQ1 only

  uint16_t Word() const { return static_cast<uint16_t>((scan << 8) | ch); }
  bool operator==(const KeyStroke&) const = default;
};

class Keyboard {
 public:
  static constexpr uint16_t kDataPort = 0x60;
  static constexpr int kBufferCapacity = 15;

  // Host side: a key went down.
  void Press(KeyStroke stroke);

  // Device side, for the machine: is a stroke waiting to raise IRQ1?
  bool irq_wanted() const;
  void MarkRaised();

  // Port 60h: the scan code of the stroke that raised the last IRQ1.
  uint8_t ReadData();
  // The stroke behind the last IRQ1, for the BIOS handler.
  std::optional<KeyStroke> latched() const { return latched_; }

  // The BIOS buffer.
  bool BufferEmpty() const { return buffer_.empty(); }
  int BufferCount() const { return static_cast<int>(buffer_.size()); }
  bool BufferFull() const { return BufferCount() >= kBufferCapacity; }
  void BufferPush(uint16_t word) { buffer_.push_back(word); }
  uint16_t BufferFront() const { return buffer_.front(); }
  uint16_t BufferPop();
  void BufferClear() { buffer_.clear(); }

  void Reset();

 private:
  std::deque<KeyStroke> controller_;
  std::optional<KeyStroke> latched_;
  bool raised_ = false;  // latched stroke raised, not yet read from port 60h
  std::deque<uint16_t> buffer_;
};

}  // namespace pc
