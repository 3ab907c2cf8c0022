// An int 33h mouse driver for text mode.
//
// Services: reset (00h, reports the button count and hides the pointer),
// show (01h) and hide (02h) with the driver's visibility counter, and read
// position and buttons (03h) in pixels, a text cell being 8 x 8 pixels. The
// driver draws the text pointer the way DOS drivers do with their default
// text masks: the cell under it keeps its character and shows its attribute
// AND 0x77 XOR 0x77 (colours inverted, intensity and blink dropped), and the
// cell is put back when the pointer hides or moves. The host feeds it cell positions
// and button states from the terminal's mouse reports.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

class Memory;
class Video;

struct MouseState {
  int x = 0;          // pixels
  int y = 0;          // pixels
  uint16_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
};

class Mouse {
 public:
  static constexpr uint8_t kVector = 0x33;
  static constexpr int kButtons = 2;
  static constexpr uint16_t kLeftButton = 0x01;

  Mouse(Memory& memory, Video& video);

  // int 33h services.
  int Reset();                 // 00h: returns the number of buttons
  void Show();                 // 01h
  void Hide();                 // 02h
  MouseState Read() const;     // 03h

  bool visible() const { return visible_counter_ >= 0 && shown_once_; }
  // The host switches terminal mouse reporting on only while this is true.
  bool pointer_shown() const { return drawn_; }

  // Host side: the pointer is over cell (column, row), 0-based; buttons held.
  void Moved(int column, int row, uint16_t buttons);

 private:
  void Draw();
  void Undraw();

  Memory& memory_;
  Video& video_;
  int column_ = 40, row_ = 12;
  uint16_t buttons_ = 0;
  int visible_counter_ = -1;
  bool shown_once_ = false;
  bool drawn_ = false;
  uint32_t drawn_at_ = 0;
  uint8_t saved_attribute_ = 0;
};

}  // namespace pc
