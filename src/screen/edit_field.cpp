// EditField: a one-line entry field over a picture, with exit keys.
//
// The picture is drawn from the field's first cell; each blank in it is a
// place the operator can type into, every other character a literal that
// stays between the places. The field clears its cells in its own colour
// first and then writes only by teletype output, which keeps each cell's
// attribute, so the whole field stays in that colour.
//
// The text keeps its length. Its first L characters go into the places,
// L being the smaller of its length and the number of places: a text
// longer than the picture keeps its tail untouched, and places beyond a
// shorter text stay empty and cannot be reached.
#include "screen/edit_field.h"

#include <algorithm>
#include <array>

#include "pc/machine.h"
#include "screen/widget_keys.h"

namespace screen {

namespace {

using keycode::kBackspace;
using keycode::kCtrlBackspace;
using keycode::kLeft;
using keycode::kRight;
using keycode::kHome;
using keycode::kEnd;
using keycode::kIns;
using keycode::kDel;
using keycode::kCtrlHome;
using keycode::kCtrlEnd;

// The keys that can end an entry, in the order their indexes are returned.
constexpr std::array<int, 51> kExitKeys = {
    27,   13,   10,   9,    -15,  -72,  -80,  -73,  -81,  7,    1,     // Esc .. Ctrl+A
    -59,  -60,  -61,  -62,  -63,  -64,  -65,  -66,  -67,  -68,         // F1-F10
    -84,  -85,  -86,  -87,  -88,  -89,  -90,  -91,  -92,  -93,         // Shift+F1-F10
    -94,  -95,  -96,  -97,  -98,  -99,  -100, -101, -102, -103,        // Ctrl+F1-F10
    -104, -105, -106, -107, -108, -109, -110, -111, -112, -113,        // Alt+F1-F10
};

constexpr int kFirstPrintable = 32;
constexpr int kLastPrintable = 126;

// Room for 49 places and the end-of-picture entry after them.
constexpr int kMaxPlaces = 49;

struct CursorShape {
  uint8_t start, end;
};
constexpr CursorShape kRedrawShape = {11, 12};
constexpr CursorShape kMonoOverwrite = {11, 12};
constexpr CursorShape kMonoInsert = {9, 12};
constexpr CursorShape kColourOverwrite = {6, 7};
constexpr CursorShape kColourInsert = {4, 7};

int EnabledExitKeys(int n) {
  const int all = static_cast<int>(kExitKeys.size());
  if (n <= 0) return all;
  return std::min(n + 1, all);
}

// The field's colour is the given one turned round: halves exchanged and
// the blink bit cleared.
uint8_t DrawingAttribute(uint8_t attribute) {
  return static_cast<uint8_t>((((attribute & 0x0F) << 4) + (attribute >> 4)) & 0x7F);
}

class Field {
 public:
  Field(pc::Machine& m, std::string_view allowed, std::string& text, std::string_view picture,
        int row, int column, ScreenPage page)
      : m_(m), allowed_(allowed), text_(text), picture_(picture),
        row_(static_cast<uint8_t>(row - 1)), column_(column - 1),
        page_(static_cast<uint8_t>(page)) {
    for (size_t k = 0; k < picture_.size() && places_count_ < kMaxPlaces; ++k)
      if (picture_[k] == ' ') places_[static_cast<size_t>(places_count_++)] = static_cast<int>(k);
    places_[static_cast<size_t>(places_count_)] = static_cast<int>(picture_.size());
    length_ = std::min(static_cast<int>(text_.size()), places_count_);
    const uint16_t equipment = m_.PeekW(pc::bda::kSegment, pc::bda::kEquipment);
    monochrome_ = (equipment & pc::kEquipmentVideoMask) == pc::kEquipmentMono80;
  }

  int Run(uint8_t attribute, int exit_key_count) {
    const int exits = EnabledExitKeys(exit_key_count);
    const int width = static_cast<int>(picture_.size());
    if (width > 0)
      m_.video().ScrollUp(0, DrawingAttribute(attribute), row_, static_cast<uint8_t>(column_),
                          row_, static_cast<uint8_t>(column_ + width - 1));
    const pc::CursorState saved = m_.video().ReadCursor(page_);
    SetModeShape();
    MoveTo(column_);
    for (const char c : picture_) m_.video().Teletype(static_cast<uint8_t>(c), page_);
    WriteText();

    int p = 0;
    for (;;) {
      MoveTo(PlaceColumn(p));
      const int key = ReadKeyCode(m_);
      if (key == kIns) {
        insert_ = !insert_;
        SetModeShape();
      } else if (key == kDel || key == kBackspace) {
        if (key == kBackspace) {
          if (p == 0) continue;
          --p;
        }
        if (p < length_) {
          for (int k = p; k < length_ - 1; ++k) At(k) = At(k + 1);
          At(length_ - 1) = ' ';
          Redraw(p);
        }
      } else if (key == kLeft) {
        if (p > 0) --p; else Bell(m_);
      } else if (key == kRight) {
        if (p < length_) ++p; else Bell(m_);
      } else if (key == kHome) {
        p = 0;
      } else if (key == kEnd) {
        p = length_;
        while (p > 0 && At(p - 1) == ' ') --p;
      } else if (key == kCtrlHome) {
        Blank(0, length_);
        p = 0;
        Redraw(p);
      } else if (key == kCtrlEnd) {
        Blank(p, length_);
        Redraw(p);
      } else if (key == kCtrlBackspace) {
        Blank(0, std::min(p + 1, length_));
        Redraw(p);
      } else if (const int exit = ExitIndex(key, exits); exit >= 0) {
        m_.video().SetCursorShape(saved.start, saved.end);
        m_.video().SetCursorPosition(page_, saved.row, saved.column);
        return exit;
      } else if (key < kFirstPrintable || key > kLastPrintable ||
                 allowed_.find(static_cast<char>(key)) == std::string_view::npos ||
                 p == length_) {
        Bell(m_);
      } else if (!insert_) {
        At(p) = static_cast<char>(key);
        MoveTo(PlaceColumn(p));
        m_.video().Teletype(static_cast<uint8_t>(key), page_);
        ++p;
      } else if (At(length_ - 1) != ' ') {
        Bell(m_);
      } else {
        for (int k = length_ - 1; k > p; --k) At(k) = At(k - 1);
        At(p) = static_cast<char>(key);
        Redraw(p);
        ++p;
      }
    }
  }

 private:
  char& At(int k) { return text_[static_cast<size_t>(k)]; }
  int PlaceColumn(int p) const { return column_ + places_[static_cast<size_t>(p)]; }

  static int ExitIndex(int key, int enabled) {
    for (int i = 0; i < enabled; ++i)
      if (kExitKeys[static_cast<size_t>(i)] == key) return i;
    return -1;
  }

  void MoveTo(int column) {
    m_.video().SetCursorPosition(page_, row_, static_cast<uint8_t>(column));
  }

  void SetShape(CursorShape s) { m_.video().SetCursorShape(s.start, s.end); }
  void SetModeShape() {
    if (monochrome_) SetShape(insert_ ? kMonoInsert : kMonoOverwrite);
    else SetShape(insert_ ? kColourInsert : kColourOverwrite);
  }

  void Blank(int from, int to) {
    for (int k = from; k < to; ++k) At(k) = ' ';
  }

  void WriteText() {
    for (int k = 0; k < length_; ++k) {
      MoveTo(PlaceColumn(k));
      m_.video().Teletype(static_cast<uint8_t>(At(k)), page_);
    }
  }

  void Redraw(int p) {
    SetShape(kRedrawShape);
    WriteText();
    SetModeShape();
    MoveTo(PlaceColumn(p));
  }

  pc::Machine& m_;
  std::string_view allowed_;
  std::string& text_;
  std::string_view picture_;
  uint8_t row_;     // 0-based, as the BIOS counts
  int column_;      // 0-based column of the field's first cell
  uint8_t page_;
  std::array<int, kMaxPlaces + 1> places_{};
  int places_count_ = 0;
  int length_ = 0;
  bool monochrome_ = false;
  bool insert_ = false;
};

}  // namespace

int EditField(pc::Machine& m, std::string_view allowed, std::string& text,
              std::string_view picture, int row, int column, uint8_t attribute, ScreenPage page,
              int exit_key_count) {
  Field field(m, allowed, text, picture, row, column, page);
  return field.Run(attribute, exit_key_count);
}

}  // namespace screen
