// The modelled PC's display, drawn on a terminal with ncursesw.
//
// Page 0 of video memory is shown as 80 x 25 cells: every code page 437
// character in its Unicode form, the sixteen colours of a VGA text mode
// through the terminal's 256-colour palette (the fixed colour cube and grey
// ramp, so a themed terminal still looks like a PC; their RGB values on a
// terminal of direct colour), the eight ANSI colours
// with bold for bright foregrounds where the terminal has fewer, blink from
// attribute bit 7, and on a monochrome display the MDA's five looks (normal,
// intense, underline, reverse, invisible). The hardware cursor follows the
// BIOS cursor of page 0, its shape the BIOS cursor shape.
//
// Only what changed is sent: a shadow of the 4000 bytes and of the cursor
// is compared with video memory, and the comparison itself is skipped while
// the video change counter stands still. While the adapter's display is
// switched off nothing is drawn, so a screen redrawn behind a blanked
// display reaches the terminal whole.
//
// Nothing here waits for the terminal (see terminal_output.h): while it has
// not taken the last update, Render() draws nothing and a bell is not rung;
// the update after is the screen as it is then.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal/terminal_output.h"
#include "pc/video.h"

namespace host {

// How one PC attribute byte is drawn.
struct CellStyle {
  int fg = -1;          // terminal colour index; -1: the terminal's default
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool underline = false;
  bool reverse = false;
  bool invisible = false;  // draw a blank whatever the character
  bool operator==(const CellStyle&) const = default;
};

// The terminal colour index for a PC colour (0-15) on a terminal with
// `colours` colours: the nearest entry of the 256-colour cube and grey ramp,
// the colour's own RGB value on a terminal of direct colour, or the ANSI
// colour (bright ones as 8-15 with 16 colours, folded onto 0-7 with fewer).
int TerminalColour(int pc_colour, int colours);

// The style of an attribute on a colour display with `colours` colours, or
// on a monochrome display.
CellStyle StyleOf(uint8_t attribute, bool monochrome, int colours);

// The terminal cursor for a BIOS cursor shape: 0 hidden, 1 thin (an
// underline), 2 tall (a block).
int CursorVisibility(uint8_t start, uint8_t end);

struct ScreenFrame {
  const uint8_t* cells = nullptr;  // 4000 bytes: character, attribute
  pc::CursorState cursor;
  bool display_enabled = true;
  uint64_t change_count = 0;       // video().change_count()
};

class TerminalScreen {
 public:
  static constexpr int kColumns = pc::kTextColumns;
  static constexpr int kRows = pc::kTextRows;
  static constexpr int kCellBytes = kColumns * kRows * 2;

  // Starts ncurses for the terminal whose output descriptor is `fd` (the
  // terminal type from `term`, or TERM when null; `in` the input stream it
  // is given, which the host reads itself) and switches to the alternate
  // screen at the first update. The terminal's modes are the host's to set.
  TerminalScreen(const char* term, FILE* in, int fd, bool monochrome);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // False (and why in error()) when ncurses could not start.
  bool ok() const { return screen_ != nullptr; }
  const std::string& error() const { return error_; }

  // Draws what changed since the last call and sends it, unless the
  // terminal has not taken the last update yet.
  void Render(const ScreenFrame& frame);
  // The terminal's size changed: takes the new size and redraws it all.
  void Resize(int columns, int rows);
  // Lines to show beside or below the console's screen where there is room.
  void SetPanel(std::vector<std::string> lines);
  // The rows a panel may fill now: beside the console when the terminal is
  // wide enough, else below it; 0 when there is no room.
  int PanelRows() const;

  void Beep();
  // Raw sequences (mouse and keyboard modes) to the terminal, in order with
  // what ncurses has sent.
  void WriteRaw(const std::string& bytes);

  // Queues what leaves the alternate screen and undoes the cursor shape and
  // colours, and sends what the terminal takes now; the rest waits in
  // output() for the host to drain. Idempotent; the destructor calls it.
  void Restore();

  // What waits for the terminal.
  TerminalOutput& output() { return output_; }

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  bool too_small() const { return columns_ < kColumns || rows_ < kRows; }
  int colours() const { return colours_; }
  // Whether the terminal takes a window title (terminal_title.h).
  bool TakesTitle() const;

  // Sequences that undo the cursor shape and colours, for a crash handler
  // that may only call write(2).
  std::string ResetSequence() const;

 private:
  void DrawCell(int row, int column, uint8_t ch, uint8_t attribute);
  void DrawNotice();
  void DrawPanel();
  void PlaceCursor(const pc::CursorState& cursor);
  int PairOf(const CellStyle& style);

  // ncurses' SCREEN, kept opaque so that this header does not bring in
  // curses.h and its macros (and its struct screen, which the screen
  // namespace would clash with).
  void* screen_ = nullptr;
  TerminalOutput output_;
  bool monochrome_;
  std::string error_;
  int columns_ = 0, rows_ = 0;
  int colours_ = 0;
  bool restored_ = false;

  std::array<uint8_t, kCellBytes> shadow_{};
  bool shadow_valid_ = false;
  pc::CursorState shown_cursor_{};
  int shown_visibility_ = -1;
  int shown_shape_ = -1;
  bool cursor_valid_ = false;
  uint64_t last_change_count_ = 0;
  bool notice_shown_ = false;

  std::vector<std::string> panel_;
  bool panel_dirty_ = false;
  std::string set_shape_;   // terminfo Ss: DECSCUSR where known
  std::string reset_shape_; // DECSCUSR 0, or terminfo Se
};

}  // namespace host

namespace host {

// The text of a screen's rows as UTF-8, for the normal screen after the
// program ends: trailing blanks cut, blank rows before the first and after
// the last row with text left out. Cells drawn invisible count as blanks.
std::vector<std::string> ScreenText(const uint8_t* cells, bool monochrome);

}  // namespace host
