#include "host/terminal/terminal_screen.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/terminal/cp437.h"

namespace host {

namespace {

// The palette of a VGA text mode as entries of the 256-colour cube (16-231)
// and grey ramp (232-255). Entries 0-15 are left alone: terminal themes
// redefine them, and the console must look the same everywhere.
constexpr int kPalette256[16] = {
    16,   // black
    19,   // blue         #0000AA -> #0000AF
    34,   // green        #00AA00 -> #00AF00
    37,   // cyan         #00AAAA -> #00AFAF
    124,  // red          #AA0000 -> #AF0000
    127,  // magenta      #AA00AA -> #AF00AF
    130,  // brown        #AA5500 -> #AF5F00
    248,  // light grey   #AAAAAA -> #A8A8A8
    240,  // dark grey    #555555 -> #585858
    63,   // light blue   #5555FF -> #5F5FFF
    83,   // light green  #55FF55 -> #5FFF5F
    87,   // light cyan   #55FFFF -> #5FFFFF
    203,  // light red    #FF5555 -> #FF5F5F
    207,  // light magenta #FF55FF -> #FF5FFF
    227,  // yellow       #FFFF55 -> #FFFF5F
    231,  // white        #FFFFFF
};

// The same palette as RGB values, for terminals of direct colour, which take
// a colour number as the colour itself.
constexpr int kPaletteRgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// Direct-colour descriptions read the lowest numbers (below 8, 16 or 256,
// after the description) as entries of the themed palette, so a PC colour
// without red gets a red of 1, which no eye tells from 0.
constexpr int kDirectLeastRed = 0x010000;

// PC colour order is blue-green-red from bit 0; ANSI's is red-green-blue.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t kBlink = 0x80;
constexpr uint8_t kIntense = 0x08;
// Monochrome: the colour bits that decide what an MDA shows.
constexpr uint8_t kMdaColourBits = 0x77;
constexpr uint8_t kMdaReverse = 0x70;
constexpr uint8_t kMdaUnderlineForeground = 0x01;

// DECSCUSR shapes: the PC's cursor blinks.
constexpr int kShapeBlinkingBlock = 1;
constexpr int kShapeBlinkingUnderline = 3;
constexpr char kShapeTerminalDefault[] = "\x1b[0 q";

std::wstring Utf8ToWide(const std::string& s) {
  std::wstring w;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > s.size()) {
      w.push_back(L'?');
      ++i;
      continue;
    }
    char32_t c = length == 1 ? b : (b & (0x7F >> length));
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    w.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return w;
}

std::string StringCap(const char* name) {
  char* cap = tigetstr(name);
  if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return {};
  return cap;
}

}  // namespace

int TerminalColour(int pc_colour, int colours) {
  pc_colour &= 0x0F;
  if (colours > 256) {
    const int rgb = kPaletteRgb[pc_colour];
    return rgb < kDirectLeastRed ? rgb | kDirectLeastRed : rgb;
  }
  if (colours == 256) return kPalette256[pc_colour];
  const int ansi = kPcToAnsi[pc_colour & 7];
  if (colours >= 16 && (pc_colour & 8)) return ansi + 8;
  return ansi;
}

CellStyle StyleOf(uint8_t attribute, bool monochrome, int colours) {
  CellStyle s;
  s.blink = (attribute & kBlink) != 0;
  if (monochrome) {
    // An MDA knows five looks; every other attribute falls into one.
    const uint8_t colour = attribute & kMdaColourBits;
    if (colour == 0) {
      s.invisible = true;
      s.blink = false;
    } else if (colour == kMdaReverse) {
      s.reverse = true;
    } else {
      s.underline = (attribute & 0x07) == kMdaUnderlineForeground;
      s.bold = (attribute & kIntense) != 0;
    }
    return s;
  }
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  if (colours >= 16) {
    s.fg = TerminalColour(fg, colours);
    s.bg = TerminalColour(bg, colours);
  } else if (colours >= 8) {
    s.fg = TerminalColour(fg & 7, colours);
    s.bg = TerminalColour(bg, colours);
    s.bold = (fg & kIntense) != 0;
  } else {
    // No colours at all: light backgrounds become reverse video.
    s.reverse = bg >= 4 && (fg & 7) < 4;
    s.bold = (fg & kIntense) != 0;
  }
  return s;
}

int CursorVisibility(uint8_t start, uint8_t end) {
  if (start & pc::kCursorHidden) return 0;
  const int s = start & 0x1F;
  const int e = end & 0x1F;
  // Two or three scan lines at the bottom of the cell are the usual thin
  // cursor (6-7 on a colour card, 11-12 on a monochrome one); more, or a
  // shape that wraps round, is a block.
  if (e >= s && e - s <= 2) return 1;
  return 2;
}

namespace {

// ncurses draws into a file that is not a terminal, so it cannot ask the
// terminal its size; it takes LINES and COLUMNS from the environment
// instead, and needs the right ones from the start (the scroll region it
// sets up at once covers the rows it knows of).
class SizeFromTerminal {
 public:
  explicit SizeFromTerminal(int fd) {
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
    Set("LINES", ws.ws_row, &lines_);
    Set("COLUMNS", ws.ws_col, &columns_);
  }
  ~SizeFromTerminal() {
    Put("LINES", lines_);
    Put("COLUMNS", columns_);
  }
  SizeFromTerminal(const SizeFromTerminal&) = delete;
  SizeFromTerminal& operator=(const SizeFromTerminal&) = delete;

 private:
  struct Saved {
    bool set = false;     // this changed the variable
    bool had = false;     // it was there before
    std::string before;
  };
  static void Set(const char* name, int value, Saved* saved) {
    const char* old = getenv(name);
    saved->had = old != nullptr;
    if (old) saved->before = old;
    saved->set = setenv(name, std::to_string(value).c_str(), 1) == 0;
  }
  static void Put(const char* name, const Saved& saved) {
    if (!saved.set) return;
    if (saved.had) setenv(name, saved.before.c_str(), 1);
    else unsetenv(name);
  }
  Saved lines_, columns_;
};

}  // namespace

TerminalScreen::TerminalScreen(const char* term, FILE* in, int fd, bool monochrome)
    : output_(fd), monochrome_(monochrome) {
  if (!output_.ok()) {
    error_ = output_.error();
    return;
  }
  SCREEN* sp = nullptr;
  {
    const SizeFromTerminal size(fd);
    sp = newterm(term, output_.stream(), in);
  }
  screen_ = sp;
  if (sp == nullptr) {
    const char* name = term ? term : getenv("TERM");
    error_ = name && *name ? std::string("cannot use the terminal type '") + name + "'" : "TERM is not set";
    return;
  }
  set_term(static_cast<SCREEN*>(screen_));
  if (StringCap("cup").empty()) {
    // A terminal that cannot place the cursor (dumb, a printer) would show
    // the screen as a stream of text: refuse it before drawing anything.
    const char* name = term ? term : getenv("TERM");
    error_ = std::string("the terminal type '") + (name ? name : "") + "' cannot place the cursor";
    delscreen(sp);
    screen_ = nullptr;
    return;
  }
  // ncurses draws into a file and cannot set the terminal's modes: the
  // host sets them. These only tell ncurses how the terminal is run.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  typeahead(-1);  // the host reads the keyboard; never hold back output for it
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    use_default_colors();
    colours_ = COLORS;
  }
  getmaxyx(stdscr, rows_, columns_);
  set_shape_ = StringCap("Ss");
  // Where the shape is set with DECSCUSR, 0 gives the terminal back the
  // cursor its user chose. Se would not: the descriptions of xterm, tmux
  // and others make it DECSCUSR 2, a steady block, whatever was there.
  reset_shape_ = set_shape_.ends_with(" q") ? std::string(kShapeTerminalDefault) : StringCap("Se");
  erase();
}

TerminalScreen::~TerminalScreen() {
  Restore();
  if (screen_) delscreen(static_cast<SCREEN*>(screen_));
}

void TerminalScreen::Restore() {
  if (!screen_ || restored_) return;
  set_term(static_cast<SCREEN*>(screen_));
  if (!reset_shape_.empty()) WriteRaw(reset_shape_);
  attrset(A_NORMAL);
  curs_set(1);
  endwin();
  restored_ = true;
  output_.Send();
}

bool TerminalScreen::TakesTitle() const {
  if (!screen_) return false;
  set_term(static_cast<SCREEN*>(screen_));
  return tigetflag("XT") > 0 || !StringCap("tsl").empty();
}

std::string TerminalScreen::ResetSequence() const {
  std::string s;
  if (!screen_) return s;
  s += reset_shape_;
  s += StringCap("sgr0");
  s += StringCap("cnorm");
  s += StringCap("rmcup");
  return s;
}

void TerminalScreen::WriteRaw(const std::string& bytes) {
  if (!screen_ || restored_) return;
  output_.Append(bytes);
  output_.Send();
}

void TerminalScreen::Beep() {
  // A terminal that has not taken the last update hears no bell: bells
  // must not pile up behind it.
  if (!screen_ || restored_ || output_.waiting()) return;
  beep();
  output_.Send();
}

int TerminalScreen::PairOf(const CellStyle& style) {
  if (style.fg < 0 && style.bg < 0) return 0;
  const int pair = alloc_pair(style.fg, style.bg);
  return pair < 0 ? 0 : pair;
}

void TerminalScreen::DrawCell(int row, int column, uint8_t ch, uint8_t attribute) {
  const CellStyle style = StyleOf(attribute, monochrome_, colours_);
  wchar_t text[2] = {static_cast<wchar_t>(style.invisible ? U' ' : kCp437Unicode[ch]), 0};
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.blink) attrs |= A_BLINK;
  if (style.underline) attrs |= A_UNDERLINE;
  if (style.reverse) attrs |= A_REVERSE;
  int pair = PairOf(style);
  cchar_t cell;
  setcchar(&cell, text, attrs, 0, &pair);
  mvwadd_wch(stdscr, row, column, &cell);
}

void TerminalScreen::DrawNotice() {
  erase();
  attrset(A_NORMAL);
  const std::string notice = "vorad needs a terminal of 80 x 25; this one is " + std::to_string(columns_) +
                             " x " + std::to_string(rows_);
  mvaddnstr(0, 0, notice.c_str(), std::max(columns_, 1));
  curs_set(0);
  shown_visibility_ = 0;
  wnoutrefresh(stdscr);
  doupdate();
  notice_shown_ = true;
  output_.Send();
}

void TerminalScreen::SetPanel(std::vector<std::string> lines) {
  if (lines == panel_) return;
  panel_ = std::move(lines);
  panel_dirty_ = true;
}

namespace {
constexpr int kPanelGap = 2;         // columns between the console and a panel beside it
constexpr int kPanelMinWidth = 20;   // narrower than this, a panel goes below
}  // namespace

int TerminalScreen::PanelRows() const {
  if (columns_ - (kColumns + kPanelGap) >= kPanelMinWidth) return rows_;
  return std::max(0, rows_ - kRows - 1);
}

void TerminalScreen::DrawPanel() {
  panel_dirty_ = false;
  attrset(A_NORMAL);
  // Clear what an earlier panel left, beside and below the console.
  for (int r = 0; r < rows_; ++r) {
    if (r < kRows && columns_ <= kColumns) continue;
    wmove(stdscr, r, r < kRows ? kColumns : 0);
    wclrtoeol(stdscr);
  }
  if (panel_.empty()) return;
  size_t width = 0;
  for (const auto& line : panel_) width = std::max(width, Utf8ToWide(line).size());
  const int beside = kColumns + kPanelGap;
  const int panel_rows = static_cast<int>(panel_.size());
  int top = 0, left = 0, room = 0;
  if (columns_ - beside >= static_cast<int>(std::min<size_t>(width, kPanelMinWidth))) {
    top = 0;
    left = beside;
    room = columns_ - beside;
  } else if (rows_ - kRows - 1 >= std::min(panel_rows, 3)) {
    top = kRows + 1;
    left = 0;
    room = columns_;
  } else {
    return;  // no room: the console's screen comes first
  }
  for (int i = 0; i < panel_rows && top + i < rows_; ++i) {
    const std::wstring w = Utf8ToWide(panel_[static_cast<size_t>(i)]);
    mvaddnwstr(top + i, left, w.c_str(), std::min(room, static_cast<int>(w.size())));
  }
}

void TerminalScreen::Resize(int columns, int rows) {
  if (!screen_ || restored_) return;
  columns_ = columns;
  rows_ = rows;
  resizeterm(rows, columns);
  erase();
  clearok(curscr, TRUE);
  shadow_valid_ = false;
  cursor_valid_ = false;
  notice_shown_ = false;
  panel_dirty_ = true;
}

void TerminalScreen::PlaceCursor(const pc::CursorState& cursor) {
  int visibility = CursorVisibility(cursor.start, cursor.end);
  if (cursor.row >= kRows || cursor.column >= kColumns) visibility = 0;
  if (visibility != shown_visibility_) {
    // Not every terminal has a "very visible" cursor; a normal one will do.
    if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
    shown_visibility_ = visibility;
  }
  if (visibility) wmove(stdscr, cursor.row, cursor.column);
  else wmove(stdscr, 0, 0);
  shown_cursor_ = cursor;
  cursor_valid_ = true;
}

void TerminalScreen::Render(const ScreenFrame& frame) {
  if (!screen_ || restored_) return;
  // ncurses takes the update it sent as shown, and it will be: the terminal
  // gets all of it before anything newer is drawn. (What ncurses writes is
  // queued after each call into it, so with nothing waiting there is
  // nothing to send, and an idle wait costs no system call here.)
  if ((output_.waiting() && !output_.Send()) || output_.gone()) return;
  set_term(static_cast<SCREEN*>(screen_));
  if (too_small()) {
    if (!notice_shown_) DrawNotice();
    return;
  }
  if (!frame.display_enabled) return;
  bool dirty = false;
  if (!shadow_valid_ || frame.change_count != last_change_count_) {
    for (int i = 0; i < kCellBytes; i += 2) {
      if (shadow_valid_ && frame.cells[i] == shadow_[i] && frame.cells[i + 1] == shadow_[i + 1]) continue;
      DrawCell(i / 2 / kColumns, i / 2 % kColumns, frame.cells[i], frame.cells[i + 1]);
      dirty = true;
    }
    std::copy(frame.cells, frame.cells + kCellBytes, shadow_.begin());
    if (!shadow_valid_) dirty = true;
    shadow_valid_ = true;
    last_change_count_ = frame.change_count;
  }
  if (panel_dirty_) {
    DrawPanel();
    dirty = true;
  }
  const pc::CursorState& c = frame.cursor;
  const bool cursor_moved = !cursor_valid_ || c.row != shown_cursor_.row || c.column != shown_cursor_.column ||
                            c.start != shown_cursor_.start || c.end != shown_cursor_.end;
  if (!dirty && !cursor_moved) return;
  PlaceCursor(c);
  wnoutrefresh(stdscr);
  doupdate();
  const int visibility = shown_visibility_;
  const int shape = visibility == 2 ? kShapeBlinkingBlock : kShapeBlinkingUnderline;
  if (visibility && shape != shown_shape_ && !set_shape_.empty()) {
    output_.Append(tiparm(set_shape_.c_str(), shape));
    shown_shape_ = shape;
  }
  output_.Send();
}

}  // namespace host

namespace host {

std::vector<std::string> ScreenText(const uint8_t* cells, bool monochrome) {
  std::vector<std::string> rows;
  for (int r = 0; r < pc::kTextRows; ++r) {
    std::u32string text;
    for (int c = 0; c < pc::kTextColumns; ++c) {
      const uint8_t ch = cells[(r * pc::kTextColumns + c) * 2];
      const uint8_t attr = cells[(r * pc::kTextColumns + c) * 2 + 1];
      const bool invisible = monochrome ? (attr & kMdaColourBits) == 0 : (attr & 0x0F) == ((attr >> 4) & 0x07);
      text.push_back(invisible ? U' ' : kCp437Unicode[ch]);
    }
    while (!text.empty() && (text.back() == U' ' || text.back() == 0x00A0)) text.pop_back();
    std::string utf8;
    for (char32_t c : text) AppendUtf8(&utf8, c);
    rows.push_back(std::move(utf8));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  size_t first = 0;
  while (first < rows.size() && rows[first].empty()) ++first;
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
  return rows;
}

}  // namespace host
