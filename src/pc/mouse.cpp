#include "pc/mouse.h"

#include <algorithm>

#include "pc/memory.h"
#include "pc/video.h"

namespace pc {

namespace {
// A text cell is 8 x 8 pixels in the driver's virtual screen.
constexpr int kCellPixels = 8;
// The driver's default text pointer: the cell's word is ANDed with the
// screen mask 77FFh and XORed with the cursor mask 7700h, so the character
// stays, both colours are inverted, and intensity and blink are dropped.
constexpr uint8_t kPointerScreenMask = 0x77;
constexpr uint8_t kPointerCursorMask = 0x77;

uint8_t PointerAttribute(uint8_t attribute) {
  return static_cast<uint8_t>((attribute & kPointerScreenMask) ^ kPointerCursorMask);
}
}  // namespace

Mouse::Mouse(Memory& memory, Video& video) : memory_(memory), video_(video) {}

int Mouse::Reset() {
  Undraw();
  visible_counter_ = -1;
  shown_once_ = false;
  column_ = kTextColumns / 2;
  row_ = kTextRows / 2;
  return kButtons;
}

void Mouse::Show() {
  // The driver's counter never rises above 0: extra shows are not stacked.
  if (visible_counter_ < 0) ++visible_counter_;
  shown_once_ = true;
  if (visible()) Draw();
}

void Mouse::Hide() {
  --visible_counter_;
  Undraw();
}

MouseState Mouse::Read() const {
  MouseState s;
  s.x = column_ * kCellPixels;
  s.y = row_ * kCellPixels;
  s.buttons = buttons_;
  return s;
}

void Mouse::Moved(int column, int row, uint16_t buttons) {
  column = std::clamp(column, 0, kTextColumns - 1);
  row = std::clamp(row, 0, kTextRows - 1);
  buttons_ = buttons;
  if (column == column_ && row == row_) return;
  const bool was_drawn = drawn_;
  Undraw();
  column_ = column;
  row_ = row;
  if (was_drawn) Draw();
}

void Mouse::Draw() {
  if (drawn_) return;
  // Page 0 of whichever adapter is fitted: the page on display.
  drawn_at_ = Memory::Linear(video_.segment(), 0) +
              static_cast<uint32_t>((row_ * kTextColumns + column_) * 2 + 1);
  saved_attribute_ = *memory_.Data(drawn_at_);
  memory_.Store(drawn_at_, PointerAttribute(saved_attribute_));
  drawn_ = true;
}

void Mouse::Undraw() {
  if (!drawn_) return;
  drawn_ = false;
  // Put the cell back only while it still shows the pointer: a program that
  // wrote there behind the driver's back keeps what it wrote.
  if (*memory_.Data(drawn_at_) == PointerAttribute(saved_attribute_))
    memory_.Store(drawn_at_, saved_attribute_);
}

}  // namespace pc
