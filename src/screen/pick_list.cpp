#include "screen/pick_list.h"

#include <algorithm>

#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace screen {

namespace {

// The window manager takes rows up to 43, as on a 43-line screen, but no
// window may reach below the last row of the display it draws on: page 0
// holds no more rows than that, and the cells after it belong to page 1.
constexpr int kLastRow = std::min(43, pc::kTextRows);
constexpr int kLastColumn = pc::kTextColumns;
constexpr int kMaxFrameStyle = 8;
constexpr size_t kMaxTitle = 40;

constexpr uint16_t kMonoStatusPort = pc::kMonoCrtBase + pc::kCrtStatusOffset;     // 3BA
constexpr uint16_t kColourStatusPort = pc::kColourCrtBase + pc::kCrtStatusOffset; // 3DA

// A text cell of the mouse driver's virtual screen is 8 x 8 pixels.
constexpr int kCellPixels = 8;

// Scroll-bar characters.
constexpr uint8_t kLeftArrow = 27;
constexpr uint8_t kRightArrow = 26;
constexpr uint8_t kTrack = 177;
constexpr uint8_t kThumb = 219;

// The highlight on a monochrome display: black on white.
constexpr uint8_t kMonoHighlight = 112;

constexpr uint8_t kEnterCharacter = 13;
constexpr uint8_t kEscCharacter = 27;

// Scan codes of the keys the pick moves on (character code 0).
enum Scan : uint8_t {
  kScanHome = 71,
  kScanUp = 72,
  kScanPageUp = 73,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanPageDown = 81,
};

struct FrameSet {
  uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
  uint8_t title_left, title_right;  // the tees that face the title
};

// Styles 1-4 are the line sets of the screen primitives, with the tees that
// join each set's top edge; 5, 6 and 8 are shaded blocks; 7 is the scan
// window's double lines with small squares in the corners.
constexpr std::array<FrameSet, kMaxFrameStyle + 1> kFrames = {{
    {32, 32, 32, 32, 32, 32, 32, 32},
    {218, 196, 191, 179, 192, 217, 180, 195},
    {201, 205, 187, 186, 200, 188, 185, 204},
    {214, 196, 183, 186, 211, 189, 182, 199},
    {213, 205, 184, 179, 212, 190, 181, 198},
    {176, 176, 176, 176, 176, 176, 32, 32},
    {177, 177, 177, 177, 177, 177, 32, 32},
    {254, 205, 254, 186, 254, 254, 181, 198},
    {178, 178, 178, 178, 178, 178, 32, 32},
}};

uint8_t SwapHalves(uint8_t attribute) {
  return static_cast<uint8_t>((attribute << 4) | (attribute >> 4));
}

// Page 0 of the adapter the BIOS equipment word names, cell by cell, each
// access in a horizontal retrace so that a CGA shows no snow. Interrupts are
// off only around the one cell.
class PageZero {
 public:
  explicit PageZero(pc::Machine& m)
      : m_(m),
        monochrome_((m.PeekW(pc::bda::kSegment, pc::bda::kEquipment) & pc::kEquipmentVideoMask) ==
                    pc::kEquipmentMono80),
        segment_(monochrome_ ? pc::kMonoSegment : pc::kColourSegment),
        status_port_(monochrome_ ? kMonoStatusPort : kColourStatusPort) {}

  bool monochrome() const { return monochrome_; }

  // Character in the low byte, attribute in the high byte. 1-based.
  uint16_t Read(int row, int column) {
    m_.Cli();
    while (!InRetrace()) {
    }
    const uint16_t cell = m_.PeekW(segment_, Offset(row, column));
    m_.Sti();
    return cell;
  }

  void Write(int row, int column, uint8_t ch, uint8_t attribute) {
    WriteWord(row, column, static_cast<uint16_t>(ch | (attribute << 8)));
  }

  void WriteWord(int row, int column, uint16_t cell) {
    m_.Cli();
    WaitForRetraceStart();
    m_.PokeW(segment_, Offset(row, column), cell);
    m_.Sti();
  }

  void WriteAttribute(int row, int column, uint8_t attribute) {
    m_.Cli();
    WaitForRetraceStart();
    m_.PokeB(segment_, static_cast<uint16_t>(Offset(row, column) + 1), attribute);
    m_.Sti();
  }

 private:
  static uint16_t Offset(int row, int column) {
    return static_cast<uint16_t>(((row - 1) * kLastColumn + (column - 1)) * 2);
  }
  bool InRetrace() { return (m_.In(status_port_) & pc::kStatusRetrace) != 0; }
  // A retrace already under way may be too short for the cell: wait for the
  // next one to begin.
  void WaitForRetraceStart() {
    while (InRetrace()) {
    }
    while (!InRetrace()) {
    }
  }

  pc::Machine& m_;
  bool monochrome_;
  uint16_t segment_;
  uint16_t status_port_;
};

}  // namespace

struct ListWindowTable::PickState {
  const pc::StringList* entries = nullptr;
  int last = -1;             // index of the last entry; -1 with none
  int height = 1;            // rows of the inside: entries per list column
  int column_width = 1;
  int columns_in_view = 1;
  int first = 0;             // entry in the inside's top-left cell
  int current = 0;
  int step = 0;              // scroll-bar cells per list column
  uint8_t bar_attribute = 0;
  bool pressed = false;
  int pointer_entry = -1;    // entry last chosen by the pointer; -1: none
};

// --- The table ----------------------------------------------------------

void ListWindowTable::ListWindowSetUp(int mode, int* status) {
  // The table is emptied whatever the mode: the screen is left as it is.
  slots_.fill(ListWindow{});
  open_count_ = 0;
  // Modes 2 to 5 are the ways a caller may hand over texts and buffers;
  // they all arrive here as C++ objects, so only their range matters.
  *status = (mode >= 2 && mode <= 5) ? 0 : -1;
}

bool ListWindowTable::IsOpen(int handle) const {
  return handle >= 1 && handle <= kSlots && slots_[static_cast<size_t>(handle - 1)].open_order != 0;
}

void ListWindowTable::OpenListWindow(int left, int top, int right, int bottom, int frame_style,
                                     uint8_t attribute, std::string_view title, ScreenSave& buffer,
                                     int* handle) {
  HideMousePointer();
  const bool rectangle_ok = top >= 1 && bottom <= kLastRow && top <= bottom && left >= 1 &&
                            right <= kLastColumn && left <= right;
  if (!rectangle_ok || frame_style < 0 || frame_style > kMaxFrameStyle || *handle < 1 ||
      *handle > kSlots || IsOpen(*handle)) {
    *handle = -1;
    return;
  }
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  // A buffer too small for the cells under the window would be overrun.
  if (buffer.size() < width * height) {
    *handle = -1;
    return;
  }
  title = title.substr(0, std::min(title.size(), kMaxTitle));

  PageZero page(m_);
  int i = 0;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) buffer[i++] = page.Read(r, c);

  ListWindow& w = slot(*handle);
  w = ListWindow{};
  w.left = left;
  w.top = top;
  w.right = right;
  w.bottom = bottom;
  const int border = frame_style == 0 ? 0 : 1;
  w.inside_left = left + border;
  w.inside_top = top + border;
  w.inside_right = right - border;
  w.inside_bottom = bottom - border;
  w.inside_width = std::max(0, w.inside_right - w.inside_left + 1);
  w.inside_height = std::max(0, w.inside_bottom - w.inside_top + 1);
  w.text_attribute = attribute;
  w.frame_style = frame_style;
  w.saved = &buffer;
  w.open_order = ++open_count_;

  if (frame_style != 0) {
    const FrameSet& f = kFrames[static_cast<size_t>(frame_style)];
    page.Write(top, left, f.top_left, attribute);
    page.Write(top, right, f.top_right, attribute);
    page.Write(bottom, left, f.bottom_left, attribute);
    page.Write(bottom, right, f.bottom_right, attribute);
    for (int c = left + 1; c < right; ++c) {
      page.Write(top, c, f.horizontal, attribute);
      page.Write(bottom, c, f.horizontal, attribute);
    }
    for (int r = top + 1; r < bottom; ++r) {
      page.Write(r, left, f.vertical, attribute);
      page.Write(r, right, f.vertical, attribute);
    }
    // The title sits centred on the top edge between its tees, and only
    // where it leaves a cell of edge on each side.
    const int between = right - left - 1;
    const int length = static_cast<int>(title.size());
    if (length > 0 && length < between - 3) {
      int c = left + 1 + (between - 3 - length) / 2;
      page.Write(top, c++, f.title_left, attribute);
      page.Write(top, c++, ' ', attribute);
      for (char ch : title) page.Write(top, c++, static_cast<uint8_t>(ch), attribute);
      page.Write(top, c++, ' ', attribute);
      page.Write(top, c, f.title_right, attribute);
    }
  }
  // Opening clears one cell in from the outer edge, frame or none: a
  // frameless window's edge cells get their blanks when the pick draws.
  if (right - left >= 2 && bottom - top >= 2)
    m_.video().ScrollUp(0, attribute, static_cast<uint8_t>(top), static_cast<uint8_t>(left),
                        static_cast<uint8_t>(bottom - 2), static_cast<uint8_t>(right - 2));
}

void ListWindowTable::SetListWindowAttribute(int handle, uint8_t attribute) {
  if (IsOpen(handle)) slot(handle).text_attribute = attribute;
}

void ListWindowTable::CloseListWindow(int handle) {
  HideMousePointer();
  if (!IsOpen(handle)) return;
  ListWindow& w = slot(handle);
  --open_count_;
  w.open_order = 0;
  PageZero page(m_);
  int i = 0;
  for (int r = w.top; r <= w.bottom; ++r)
    for (int c = w.left; c <= w.right; ++c) page.WriteWord(r, c, (*w.saved)[i++]);
}

// --- The mouse ----------------------------------------------------------

bool ListWindowTable::MousePresent() {
  if (mouse_present_) return true;
  // An installed driver's entry begins with a short jump over its header.
  if (m_.mouse() == nullptr ||
      m_.GetVector(pc::Mouse::kVector).first_code_byte != pc::kShortJumpOpcode)
    return false;
  if (m_.mouse()->Reset() <= 0) return false;
  mouse_present_ = true;
  pointer_shown_ = false;  // the reset hides the pointer
  return true;
}

void ListWindowTable::HideMousePointer() {
  if (!MousePresent() || !pointer_shown_) return;
  m_.mouse()->Hide();
  pointer_shown_ = false;
}

void ListWindowTable::ShowMousePointer() {
  if (!MousePresent() || pointer_shown_) return;
  m_.mouse()->Show();
  pointer_shown_ = true;
}

bool ListWindowTable::ReadMouse(pc::MouseState* state) {
  if (!MousePresent()) return false;
  *state = m_.mouse()->Read();
  return true;
}

// --- The pick -----------------------------------------------------------

void ListWindowTable::PickFromListWindow(int* handle, int* index, int column_width, int count,
                                         uint8_t scroll_bar_attribute,
                                         const pc::StringList& entries, int* picked, int* chosen) {
  if (!IsOpen(*handle)) {
    *handle = -1;
    return;
  }
  ListWindow& w = slot(*handle);
  PickState s;
  s.entries = &entries;
  s.last = std::clamp(count, 0, std::min(kMaxEntries, entries.capacity())) - 1;
  s.current = std::clamp(*index, 0, std::max(s.last, 0));
  if (w.inside_width < 1 || w.inside_height < 1) {
    // Nothing can be shown, so nothing can be picked.
    *picked = 0;
    *chosen = *index = s.current;
    return;
  }
  s.height = w.inside_height;
  // An entry column wider than the inside would leave no list column in view.
  s.column_width = std::clamp(column_width, 1, w.inside_width);
  s.columns_in_view = w.inside_width / s.column_width;
  s.bar_attribute = scroll_bar_attribute;
  const int last_column = std::max(s.last, 0) / s.height;
  const int bar_width = w.right - w.left - 1;
  s.step = last_column == 0 ? 0 : std::max(0, (bar_width - 3) / last_column);

  RedrawInside(w, s);
  for (;;) {
    PlaceHighlight(w, s);
    const Outcome o = WaitForInput(w, s);
    if (o.kind == Outcome::Kind::Pick || o.kind == Outcome::Kind::Cancel) {
      *picked = o.kind == Outcome::Kind::Pick ? 1 : 0;
      *chosen = *index = s.current;
      return;
    }
    HideMousePointer();
    PaintHighlight(w, s, w.text_attribute);
    s.current = o.index;
  }
}

void ListWindowTable::RedrawInside(ListWindow& w, PickState& s) {
  HideMousePointer();
  m_.video().ScrollUp(0, w.text_attribute, static_cast<uint8_t>(w.inside_top - 1),
                      static_cast<uint8_t>(w.inside_left - 1),
                      static_cast<uint8_t>(w.inside_bottom - 1),
                      static_cast<uint8_t>(w.inside_right - 1));
  w.cursor_row = 0;
  w.cursor_column = 0;
  PageZero page(m_);
  for (int e = s.first; e <= s.last; ++e) {
    const int list_column = (e - s.first) / s.height;
    if (list_column >= s.columns_in_view) break;
    w.cursor_row = (e - s.first) % s.height;
    w.cursor_column = list_column * s.column_width;
    const std::string& text = (*s.entries)[e];
    const int shown = std::min(static_cast<int>(text.size()), s.column_width);
    for (int i = 0; i < shown; ++i) {
      page.Write(w.inside_top + w.cursor_row, w.inside_left + w.cursor_column,
                 static_cast<uint8_t>(text[static_cast<size_t>(i)]), w.text_attribute);
      ++w.cursor_column;
    }
  }
}

void ListWindowTable::PlaceHighlight(ListWindow& w, PickState& s) {
  HideMousePointer();
  s.current = std::clamp(s.current, 0, std::max(s.last, 0));
  // Move the view by as few whole list columns as bring the entry into it.
  int first = s.first;
  while (s.current < first) first -= s.height;
  while ((s.current - first) / s.height >= s.columns_in_view) first += s.height;
  if (first != s.first) {
    s.first = first;
    RedrawInside(w, s);
  }
  DrawScrollBar(w, s);
  if (s.last < 0) return;  // an empty list has nothing to highlight
  const uint8_t bar = PageZero(m_).monochrome() ? kMonoHighlight : SwapHalves(w.text_attribute);
  PaintHighlight(w, s, bar);
}

void ListWindowTable::DrawScrollBar(const ListWindow& w, const PickState& s) {
  if (w.right - w.left < 2) return;  // no room between the corners
  PageZero page(m_);
  const uint8_t arrows = SwapHalves(s.bar_attribute);
  page.Write(w.bottom, w.left + 1, kLeftArrow, arrows);
  page.Write(w.bottom, w.right - 1, kRightArrow, arrows);
  for (int c = w.left + 2; c <= w.right - 2; ++c) page.Write(w.bottom, c, kTrack, s.bar_attribute);
  const int thumb = w.left + 2 + (s.current / s.height) * s.step;
  if (thumb <= w.right - 2) page.Write(w.bottom, thumb, kThumb, s.bar_attribute);
}

void ListWindowTable::PaintHighlight(const ListWindow& w, const PickState& s, uint8_t attribute) {
  if (s.last < 0) return;
  PageZero page(m_);
  const int row = w.inside_top + (s.current - s.first) % s.height;
  const int column = w.inside_left + ((s.current - s.first) / s.height) * s.column_width;
  for (int i = 0; i < s.column_width; ++i) page.WriteAttribute(row, column + i, attribute);
}

ListWindowTable::Outcome ListWindowTable::WaitForInput(const ListWindow& w, PickState& s) {
  for (;;) {
    uint16_t key = 0;
    if (m_.BiosKeyTest(&key)) {
      key = m_.BiosKeyRead();
      const Outcome o = KeyOutcome(key, s);
      if (o.kind != Outcome::Kind::None) return o;
      continue;
    }
    ShowMousePointer();
    pc::MouseState mouse;
    if (ReadMouse(&mouse)) {
      const Outcome o = MouseOutcome(w, s, mouse);
      if (o.kind != Outcome::Kind::None) return o;
    }
    // Nothing to do until the next key, mouse report or tick.
    m_.Idle();
  }
}

ListWindowTable::Outcome ListWindowTable::KeyOutcome(uint16_t key, PickState& s) {
  s.pointer_entry = -1;
  const uint8_t scan = static_cast<uint8_t>(key >> 8);
  const uint8_t ch = static_cast<uint8_t>(key & 0xFF);
  const int page = s.columns_in_view * s.height;
  auto move = [](int index) { return Outcome{Outcome::Kind::Move, index}; };
  // A key without a scan code (a character typed with Alt on the numeric
  // pad) is none of the pick's keys, whatever its character.
  if (scan == 0) return {};
  if (ch == 0) {
    switch (scan) {
      case kScanUp: return move(s.current - 1);
      case kScanDown: return move(s.current + 1);
      case kScanLeft: return move(s.current - s.height);
      case kScanRight: return move(s.current + s.height);
      case kScanPageUp: return move(s.current - page);
      case kScanPageDown: return move(s.current + page);
      case kScanHome: return move(0);
      case kScanEnd: return move(s.last);
      default: return {};
    }
  }
  // Enter over an empty list picks nothing: only Esc leaves it.
  if (ch == kEnterCharacter && s.last >= 0) return {Outcome::Kind::Pick, s.current};
  if (ch == kEscCharacter) return {Outcome::Kind::Cancel, s.current};
  return {};
}

ListWindowTable::Outcome ListWindowTable::MouseOutcome(const ListWindow& w, PickState& s,
                                                       const pc::MouseState& mouse) {
  const int column = mouse.x / kCellPixels + 1;
  const int row = mouse.y / kCellPixels + 1;
  const bool inside = column >= w.inside_left && column <= w.inside_right &&
                      row >= w.inside_top && row <= w.inside_bottom;
  // The inside's columns right of the last whole list column are a blank
  // strip that belongs to no list column in view: the entry it names lies
  // one list column beyond the view. On a list longer than the window a
  // press there scrolled the view and, with the button held, ran it to the
  // end, so there it names nothing. On a list the window holds whole the
  // entry lies past the last one, and the move clamps it to the last, as
  // for a cell of a list column below the last entry: a short list stays
  // easy to hit.
  const int list_column = (column - w.inside_left) / s.column_width;
  const int entry = s.first + list_column * s.height + (row - w.inside_top);
  const bool whole_list_in_view = s.last < s.columns_in_view * s.height;
  const bool over_list = inside && s.last >= 0 && (list_column < s.columns_in_view || whole_list_in_view);
  auto move = [](int index) { return Outcome{Outcome::Kind::Move, index}; };

  if ((mouse.buttons & pc::Mouse::kLeftButton) == 0) {
    // The highlight followed the pointer while the button was held, so the
    // release picks the entry under it.
    if (over_list && s.pressed) return {Outcome::Kind::Pick, s.current};
    s.pressed = false;
    return {};
  }
  if (inside) {
    s.pressed = true;
    if (!over_list || entry == s.pointer_entry) return {};
    s.pointer_entry = entry;
    return move(entry);
  }
  // Outside the list a press acts once, when it goes down.
  if (s.pressed) return {};
  s.pressed = true;
  const bool on_window = column >= w.left && column <= w.right && row >= w.top && row <= w.bottom;
  if (!on_window) return {};
  if (column == w.left && row == w.top) return {Outcome::Kind::Cancel, s.current};
  if (row != w.bottom) return {};
  const int c = column - w.left;
  const int bar_width = w.right - w.left - 1;
  const int thumb = 2 + (s.current / s.height) * s.step;
  if (c == 1) return move(s.current - s.height);
  if (c == bar_width) return move(s.current + s.height);
  if (c == thumb) return DragThumb(w, s);
  const int page = s.columns_in_view * s.height;
  if (c >= 2 && c < thumb) return move(s.current - page);
  if (c > thumb && c < bar_width) return move(s.current + page);
  return {};  // the bottom corners
}

ListWindowTable::Outcome ListWindowTable::DragThumb(const ListWindow& w, PickState& s) {
  HideMousePointer();
  const int thumb = w.left + 2 + (s.current / s.height) * s.step;
  PageZero(m_).Write(w.bottom, thumb, kTrack, s.bar_attribute);
  ShowMousePointer();
  pc::MouseState mouse;
  for (;;) {
    ReadMouse(&mouse);
    if ((mouse.buttons & pc::Mouse::kLeftButton) == 0) break;
    m_.Idle();
  }
  // The drag took the whole press: its release picks nothing. Left set, a
  // release dragged over the list would pick the highlighted entry, which
  // the operator never pressed on, and start a scan of it.
  s.pressed = false;
  const int column = mouse.x / kCellPixels + 1;
  const int row = mouse.y / kCellPixels + 1;
  const int c = column - w.left;
  const int bar_width = w.right - w.left - 1;
  int target = s.current;
  // The first entry of the list column c / step: rounded down, and
  // clamped to the last entry by the move.
  if (row == w.bottom && c > 1 && c < bar_width && s.step != 0) target = (c / s.step) * s.height;
  return {Outcome::Kind::Move, target};
}

}  // namespace screen
