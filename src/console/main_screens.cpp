// The main screen, the instruction screen and the wait on the instructions.
#include "console/main_screens.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/runtime.h"
#include "screen/primitives.h"

namespace console {

namespace {

// Code page 437 characters the screens are built from.
constexpr char kYen = static_cast<char>(157);
constexpr char kDarkShade = static_cast<char>(178);
constexpr char kHorizontalLine = static_cast<char>(196);
constexpr char kVerticalLine = static_cast<char>(179);
constexpr char kCheckMark = static_cast<char>(251);
constexpr char kArrowUp = static_cast<char>(24);
constexpr char kArrowDown = static_cast<char>(25);
constexpr char kTriangleUp = static_cast<char>(30);
constexpr char kTriangleDown = static_cast<char>(31);
constexpr char kTriangleRight = static_cast<char>(16);
constexpr char kTriangleLeft = static_cast<char>(17);

// Attributes.
constexpr uint8_t kLightGrey = 7;      // light grey on black
constexpr uint8_t kMagenta = 5;        // magenta on black
constexpr uint8_t kShadow = 8;         // dark grey on black
constexpr uint8_t kBackdrop = 0x13;    // cyan on blue
constexpr uint8_t kBlueCyan = 0x31;    // blue on cyan
constexpr uint8_t kBox = 0x70;         // black on light grey
constexpr uint8_t kBoxBlue = 0x71;     // blue on light grey
constexpr uint8_t kBoxRed = 0x74;      // red on light grey
constexpr uint8_t kBoxMagenta = 0x75;  // magenta on light grey
constexpr uint8_t kBoxYellow = 0x7E;   // yellow on light grey
constexpr uint8_t kBoxWhite = 0x7F;    // white on light grey

constexpr int kPlainFrame = 0;  // a blank border: the box is a filled rectangle

constexpr std::string_view kMainMenuTexts[kMainMenuItems] = {
    "1 - Split         ", "2 - MR/VFO        ", "3 - V=>M          ", "4 - Dial Lock     ",
    "5 - +500 khz up   ", "6 - -500 khz up   ", "7 - Clarifier     ", "8 - Frequency     ",
    "9 - V=>/<=M       ", "0 - M=>V          ", "A - A/B VFO       ", "S - Scan          ",
    "] - Load M        ", "[ - Scan M        ", "H - Help          ", "Q - Quit          ",
};

// The instructions stay up this long unless the operator pages on.
constexpr float kInstructionSeconds = 15.0f;
constexpr float kSecondsPerDay = 86400.0f;

// Draws on the console's drawing page.
class Painter {
 public:
  explicit Painter(ConsoleState& state) : m_(state.machine), page_(state.drawing_page) {}

  // One cell at a time, as the screens have always been built.
  void Fill(int top, int left, int bottom, int right, uint8_t attribute, char ch) {
    const std::string cell(1, ch);
    for (int row = top; row <= bottom; ++row)
      for (int column = left; column <= right; ++column)
        screen::PutText(m_, cell, row, column, attribute, page_);
  }
  void Shade(int top, int left, int bottom, int right) {
    screen::ShadeRect(m_, top, left, bottom, right, kShadow, page_);
  }
  void Frame(int top, int left, int bottom, int right, uint8_t attribute) {
    screen::DrawFrame(m_, top, left, bottom, right, kPlainFrame, attribute, page_);
  }
  void Text(int row, int column, uint8_t attribute, std::string_view text) {
    screen::PutText(m_, text, row, column, attribute, page_);
  }

 private:
  pc::Machine& m_;
  screen::ScreenPage page_;
};

std::string Repeat(char ch, size_t n) { return std::string(n, ch); }

}  // namespace

void FillMainMenu(pc::StringList& menu) {
  for (int i = 0; i < kMainMenuItems; ++i) menu.Set(i, std::string(kMainMenuTexts[i]));
  menu.set_count(kMainMenuItems);
}

void ClearScreen(pc::Machine& m) {
  m.Sync();
  pc::Video& video = m.video();
  // Scrolling zero lines clears the window: rows 1-24, all 80 columns.
  video.ScrollUp(0, kLightGrey, 0, 0, pc::kTextRows - 2, pc::kTextColumns - 1);
  video.SetCursorPosition(0, 0, 0);
}

void DrawMainScreen(ConsoleState& state) {
  Painter p(state);
  p.Fill(4, 1, 17, 80, kBackdrop, kYen);

  // The frequency box: the entry field and the tuned frequency stand here.
  p.Shade(4, 5, 7, 46);
  p.Frame(2, 4, 6, 44, kBoxBlue);
  p.Text(4, 7, kBox, "14.22000 Mhz");
  p.Text(4, 30, kBox, "14.22000 Mhz");

  // The legend of the fine-tuning keys.
  p.Frame(9, 4, 18, 47, kBox);
  p.Shade(10, 48, 18, 48);
  p.Text(10, 9, kBox, "UP      Yaesu FT-757GT CAT      DN");
  p.Text(11, 8, kBox, "[F] N Freq");
  p.Text(11, 35, kBox, "Other [O]");
  p.Text(12, 9, kBox, kArrowUp + Repeat(' ', 10) + "Fine Tuning" + Repeat(' ', 11) + kArrowDown);
  p.Text(14, 8, kBox, "[A]100      <<-<kHz>+>>       100[']");
  p.Text(16, 7, kBox, "10  5   1  .1  .01  .01 .1   1   5  10");
  p.Text(17, 6, kBox, "[Z] [X] [C] [V] [B] [N] [M] [,] [.] [/]");

  // The menu box, its top and bottom edges made of scroll triangles.
  p.Frame(5, 49, 22, 68, kBox);
  for (int i = 0; i < kMainMenuItems; ++i)
    p.Text(6 + i, 51, kBox, state.main_menu[i]);
  const std::string triangles{kTriangleUp, kTriangleDown};
  for (int column = 49; column <= 67; column += 2) p.Text(5, column, kBoxRed, triangles);
  for (int column = 49; column <= 67; column += 2) p.Text(22, column, kBoxRed, triangles);

  p.Text(22, 3, kMagenta, Repeat(kHorizontalLine, 6));
  p.Text(22, 10, kLightGrey, "Yaesu FT-757GX CAT System");
  p.Text(22, 36, kMagenta, Repeat(kHorizontalLine, 6));
  p.Shade(6, 69, 22, 70);
}

void DrawInstructionScreen(ConsoleState& state) {
  Painter p(state);
  p.Fill(1, 1, 24, 80, kLightGrey, ' ');
  p.Fill(4, 15, 18, 64, kBlueCyan, kDarkShade);
  p.Shade(17, 27, 17, 64);
  p.Frame(5, 25, 16, 68, kBox);

  p.Text(7, 27, kBoxWhite, "SETTING UP THE YAESU VORADGX:");
  p.Text(9, 46, kBoxYellow, std::string(1, kCheckMark));
  // Each heading's first letter stands out in white.
  p.Text(9, 48, kBox, "Basic Skills");
  p.Text(9, 48, kBoxWhite, "B");
  p.Text(11, 48, kBox, "Scanning Memories");
  p.Text(11, 48, kBoxWhite, "S");
  p.Text(13, 48, kBox, "General Scanning");
  p.Text(13, 48, kBoxWhite, "G");
  p.Text(14, 48, kBox, Repeat(kHorizontalLine, 17));
  p.Text(15, 48, kBox, "Page Dn to continue");
  p.Text(15, 48, kBoxWhite, "P");

  // Arrows and lines that lead from one heading to the next.
  p.Text(9, 35, kBoxMagenta, Repeat(kHorizontalLine, 3) + kTriangleRight);
  p.Text(9, 33, kBoxBlue, std::string(1, kTriangleUp));
  p.Text(10, 33, kBoxBlue, std::string(1, kVerticalLine));
  p.Text(10, 39, kBoxBlue, std::string(1, kVerticalLine));
  p.Text(11, 30, kBoxMagenta, Repeat(kHorizontalLine, 6) + kTriangleRight);
  p.Text(11, 39, kBoxBlue, std::string(1, kVerticalLine));
  p.Text(12, 33, kBoxBlue, std::string(1, kVerticalLine));
  p.Text(12, 39, kBoxBlue, std::string(1, kTriangleDown));
  p.Text(13, 34, kBoxMagenta, std::string(1, kTriangleLeft));
  p.Text(13, 35, kBoxMagenta, Repeat(kHorizontalLine, 6));
}

void WaitForInstructions(pc::Machine& m) {
  const float shown_at = pc::TimeOfDay(m);
  const float deadline = shown_at + kInstructionSeconds;
  // The last extended key seen; ordinary keys leave it as it is.
  std::string remembered;
  for (;;) {
    // Upper case first: Alt+F10 (scan code 113, a lower-case q) reads as
    // Page Down too.
    const std::string key = pc::UpperKeyString(pc::PollKey(m));
    if (key.size() > 1) remembered = key.substr(key.size() - 1);
    float now = pc::TimeOfDay(m);
    // The time of day starts again from 0 at midnight: count on from the
    // day before, or instructions shown just before midnight would stay up
    // until a key.
    if (now < shown_at) now += kSecondsPerDay;
    if (remembered == "Q" || now > deadline) return;
  }
}

}  // namespace console
