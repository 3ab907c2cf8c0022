// BarMenu: a vertical list of items with a highlight bar and hot keys.
//
// Items are drawn through the video BIOS one character at a time (write
// character and attribute, then the cursor one column on), so the menu
// draws on any page the BIOS knows. The first character of every item is
// its hot key, compared without regard to case by setting bit 5.
#include "screen/bar_menu.h"

#include <array>
#include <string>

#include "pc/machine.h"
#include "screen/widget_keys.h"

namespace screen {

namespace {

using keycode::kEsc;
using keycode::kEnter;
using keycode::kUp;
using keycode::kDown;
using keycode::kHome;
using keycode::kEnd;

constexpr int kMaxItems = 25;
constexpr uint8_t kCaseBit = 0x20;

// Slot k − 1 holds item k; a slot the list does not have reads as empty.
const std::string& ItemText(const pc::StringList& items, int index) {
  static const std::string kNone;
  if (index < 0 || index >= items.capacity()) return kNone;
  return items[index];
}

class Menu {
 public:
  Menu(pc::Machine& m, int count, const pc::StringList& items, int top_row, int left_column,
       uint8_t normal, uint8_t hot, uint8_t bar, ScreenPage page)
      : m_(m), count_(count), items_(items), top_row_(top_row), left_column_(left_column),
        normal_(normal), hot_(hot), bar_(BarAttribute(bar)), page_(static_cast<uint8_t>(page)) {
    BuildHotKeys();
  }

  int Run() {
    for (int i = 0; i < count_; ++i) DrawNormal(i);
    int current = 0;
    int result = 0;
    for (;;) {
      DrawBar(current);
      if (result != 0) return result;
      const int key = ReadKeyCode(m_);
      DrawNormal(current);
      switch (key) {
        case kEsc:
          return 0;
        case kEnter:
          result = current + 1;
          break;
        case kUp:
          if (current == 0) Bell(m_); else --current;
          break;
        case kDown:
          if (current == count_ - 1) Bell(m_); else ++current;
          break;
        case kHome:
          if (current == 0) Bell(m_); else current = 0;
          break;
        case kEnd:
          if (current == count_ - 1) Bell(m_); else current = count_ - 1;
          break;
        default: {
          const int found = hot_keys_on_ ? FindHotKey(key) : -1;
          if (found < 0) {
            Bell(m_);
          } else {
            current = found;
            result = found + 1;
          }
          break;
        }
      }
    }
  }

 private:
  void BuildHotKeys() {
    if (hot_ == 0 || count_ > kMaxItems) return;
    for (int i = 0; i < count_; ++i) {
      const std::string& text = ItemText(items_, i);
      if (text.empty()) return;
      hot_keys_[static_cast<size_t>(i)] = static_cast<uint8_t>(text[0] | kCaseBit);
    }
    hot_keys_on_ = true;
  }

  // Only the key's low byte counts: an extended key stands for the
  // character 256 minus its scan code.
  int FindHotKey(int key) const {
    const auto wanted = static_cast<uint8_t>((key & 0xFF) | kCaseBit);
    for (int i = 0; i < count_; ++i)
      if (hot_keys_[static_cast<size_t>(i)] == wanted) return i;
    return -1;
  }

  void DrawItem(int index, bool as_bar) {
    const std::string& text = ItemText(items_, index);
    const auto row = static_cast<uint8_t>(top_row_ + index);
    int column = left_column_;
    m_.video().SetCursorPosition(page_, row, static_cast<uint8_t>(column));
    for (size_t k = 0; k < text.size(); ++k) {
      uint8_t attribute = normal_;
      if (as_bar) attribute = bar_;
      else if (k == 0 && hot_keys_on_) attribute = hot_;
      m_.video().WriteCharAttr(page_, static_cast<uint8_t>(text[k]), attribute, 1);
      m_.video().SetCursorPosition(page_, row, static_cast<uint8_t>(++column));
    }
  }
  void DrawNormal(int index) { DrawItem(index, false); }
  void DrawBar(int index) { DrawItem(index, true); }

  pc::Machine& m_;
  int count_;
  const pc::StringList& items_;
  int top_row_;
  int left_column_;
  uint8_t normal_;
  uint8_t hot_;
  uint8_t bar_;
  uint8_t page_;
  std::array<uint8_t, kMaxItems> hot_keys_{};
  bool hot_keys_on_ = false;
};

}  // namespace

int BarMenu(pc::Machine& m, int count, const pc::StringList& items, int top_row, int left_column,
            uint8_t normal_attribute, uint8_t hot_key_attribute, uint8_t bar_attribute,
            ScreenPage page) {
  // A menu of no items has nothing to choose.
  if (count <= 0) return 0;
  Menu menu(m, count, items, top_row, left_column, normal_attribute, hot_key_attribute,
            bar_attribute, page);
  return menu.Run();
}

}  // namespace screen
