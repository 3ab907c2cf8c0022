// The windowed pick list: a table of 32 window slots, framed and titled
// windows that keep the screen under them, and the pick of one entry laid
// out in columns, with the keyboard or the mouse.
//
// The windows live on text page 0 only and assume 80 columns. Every cell is
// read or written straight in video memory, each one in a horizontal
// retrace. The mouse is used when an int 33h driver is installed; the table
// looks for one each time it needs the mouse until it has found it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/mouse.h"
#include "pc/string_list.h"
#include "screen/primitives.h"

namespace screen {

struct ListWindow {
  int open_order = 0;  // 0: closed
  int left = 0, top = 0, right = 0, bottom = 0;                      // outer, 1-based
  int inside_left = 0, inside_top = 0, inside_right = 0, inside_bottom = 0;
  int inside_width = 0, inside_height = 0;
  int cursor_row = 0, cursor_column = 0;  // 0-based within the inside
  uint8_t text_attribute = 0;
  int frame_style = 0;
  ScreenSave* saved = nullptr;
};

class ListWindowTable {
 public:
  static constexpr int kSlots = 32;
  // The pick keeps its last index in a byte: no more entries than this.
  static constexpr int kMaxEntries = 256;

  explicit ListWindowTable(pc::Machine& m) : m_(m) {}

  void ListWindowSetUp(int mode, int* status);
  void HideMousePointer();
  void OpenListWindow(int left, int top, int right, int bottom, int frame_style,
                      uint8_t attribute, std::string_view title, ScreenSave& buffer,
                      int* handle);
  void SetListWindowAttribute(int handle, uint8_t attribute);
  void PickFromListWindow(int* handle, int* index, int column_width, int count,
                          uint8_t scroll_bar_attribute, const pc::StringList& entries,
                          int* picked, int* chosen);
  void CloseListWindow(int handle);

  const ListWindow& window(int handle) const { return slots_.at(static_cast<size_t>(handle - 1)); }
  int open_windows() const { return open_count_; }

 private:
  struct PickState;
  // What one input event asks of the pick.
  struct Outcome {
    enum class Kind { None, Move, Pick, Cancel } kind = Kind::None;
    int index = 0;  // the new current index of a move
  };

  bool IsOpen(int handle) const;
  ListWindow& slot(int handle) { return slots_[static_cast<size_t>(handle - 1)]; }

  bool MousePresent();
  void ShowMousePointer();
  bool ReadMouse(pc::MouseState* state);

  void RedrawInside(ListWindow& w, PickState& s);
  void PlaceHighlight(ListWindow& w, PickState& s);
  void DrawScrollBar(const ListWindow& w, const PickState& s);
  void PaintHighlight(const ListWindow& w, const PickState& s, uint8_t attribute);
  Outcome WaitForInput(const ListWindow& w, PickState& s);
  Outcome KeyOutcome(uint16_t key, PickState& s);
  Outcome MouseOutcome(const ListWindow& w, PickState& s, const pc::MouseState& mouse);
  Outcome DragThumb(const ListWindow& w, PickState& s);

  pc::Machine& m_;
  std::array<ListWindow, kSlots> slots_{};
  int open_count_ = 0;
  bool mouse_present_ = false;
  bool pointer_shown_ = false;
};

}  // namespace screen
