// Direct writes into text video memory: text, shadows, framed windows, and
// saving and restoring rectangles of cells, on any page.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pc {
class Machine;
}

namespace screen {

// A text video page: 0 is on display, 1 is the off-screen drawing surface.
using ScreenPage = int;

// A caller-owned buffer of cells (character in the low byte, attribute in
// the high byte, as they lie in video memory), filled row by row.
class ScreenSave {
 public:
  explicit ScreenSave(int cells) : cells_(static_cast<size_t>(cells), 0) {}
  int size() const { return static_cast<int>(cells_.size()); }
  uint16_t& operator[](int i) { return cells_.at(static_cast<size_t>(i)); }
  uint16_t operator[](int i) const { return cells_.at(static_cast<size_t>(i)); }

 private:
  std::vector<uint16_t> cells_;
};

// Rows and columns are 1-based; rectangles are top, left, bottom, right.
void PutText(pc::Machine& m, std::string_view text, int row, int column, uint8_t attribute,
             ScreenPage page);
void ShadeRect(pc::Machine& m, int top, int left, int bottom, int right, uint8_t attribute,
               ScreenPage page);
void DrawFrame(pc::Machine& m, int top, int left, int bottom, int right, int style,
               uint8_t attribute, ScreenPage page);
void SaveRect(pc::Machine& m, int top, int left, int bottom, int right, ScreenPage page,
              ScreenSave& buffer);
void RestoreRect(pc::Machine& m, int top, int left, int bottom, int right, ScreenPage page,
                 const ScreenSave& buffer);

}  // namespace screen
