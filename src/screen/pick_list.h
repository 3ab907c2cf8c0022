// The windowed pick list: a table of 32 window slots, framed and titled
// windows that keep the screen under them, and the pick of one entry laid
// out in columns, with the keyboard or the mouse.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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
  pc::Machine& m_;
  std::array<ListWindow, kSlots> slots_{};
  int open_count_ = 0;
  bool mouse_present_ = false;
  bool pointer_shown_ = false;
};

}  // namespace screen
