// TextViewer: pages through a list of lines with a current-line bar and a
// status row.
//
// The lines stand as one block centred across the screen, as wide as the
// longest of them; a window of at most 22 − top rows shows part of the
// list, with the current line in the bar colour. Row 25 tells which moves
// are possible. Characters go through the video BIOS's write character and
// attribute, which shows every code as it is, control codes included.
//
// A line longer than the screen is shown cut at 80 columns; the block then
// starts in column 1.
#include "screen/text_viewer.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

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
using keycode::kPgUp;
using keycode::kPgDn;

constexpr int kScreenColumns = 80;
constexpr int kWindowLimit = 22;       // window rows end above this 0-based row
constexpr uint8_t kStatusRow = 24;     // row 25, 0-based
constexpr int kMaxLetterLines = 36;
constexpr uint8_t kCaseBit = 0x20;

struct StatusField {
  uint8_t column;  // 1-based
  const char* label;
};
constexpr std::array<StatusField, 6> kStatusFields = {{
    {6, "\x18 Up  "},
    {19, "\x19 Down"},
    {34, "PgUp  "},
    {47, "PgDn  "},
    {60, "Home  "},
    {73, "End   "},
}};
constexpr std::string_view kNoLabel = "      ";

class Viewer {
 public:
  Viewer(pc::Machine& m, int count, const pc::StringList& list, int top, uint8_t normal,
         uint8_t hot, uint8_t bar, ScreenPage page)
      : m_(m), n_(count), top_(top), normal_(normal), hot_(hot), bar_(BarAttribute(bar)),
        page_(static_cast<uint8_t>(page)) {
    lines_.reserve(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i) {
      std::string_view line;
      if (i < list.capacity()) line = list[i];
      lines_.push_back(line.substr(0, std::min<size_t>(line.size(), kScreenColumns)));
    }
    for (const std::string_view line : lines_)
      width_ = std::max(width_, static_cast<int>(line.size()));
    left_ = (kScreenColumns - width_) / 2;
    // A window needs a row; a top too low for one still shows the current line.
    rows_ = std::max(1, std::min(kWindowLimit - top_, n_));
    letters_on_ = hot_ != 0 && n_ <= kMaxLetterLines &&
                  std::none_of(lines_.begin(), lines_.end(),
                               [](std::string_view l) { return l.empty(); });
    if (letters_on_)
      for (const std::string_view line : lines_)
        letters_.push_back(static_cast<uint8_t>(static_cast<uint8_t>(line[0]) | kCaseBit));
  }

  int Run() {
    StartOver();
    int result = 0;
    for (;;) {
      DrawLine(c_, true);
      if (result != 0) break;
      DrawStatus();
      const int key = ReadKeyCode(m_);
      DrawLine(c_, false);
      if (key == kEsc) {
        break;
      } else if (key == kUp) {
        if (c_ > t_) {
          --c_;
        } else if (t_ > 0) {
          --t_, --b_, --c_;
          RedrawWindow();
        }
      } else if (key == kDown) {
        if (c_ < b_) {
          ++c_;
        } else if (b_ < n_ - 1) {
          ++t_, ++b_, ++c_;
          RedrawWindow();
        }
      } else if (key == kPgUp) {
        if (t_ == 0) {
          Bell(m_);
        } else {
          t_ = std::max(t_ - rows_, 0);
          c_ = t_;
          b_ = t_ + rows_ - 1;
          RedrawWindow();
        }
      } else if (key == kPgDn) {
        if (b_ == n_ - 1) {
          Bell(m_);
        } else {
          b_ = std::min(b_ + 1 + rows_, n_) - 1;
          t_ = b_ - rows_ + 1;
          c_ = t_;
          RedrawWindow();
        }
      } else if (key == kHome) {
        if (c_ == 0) Bell(m_);
        else if (t_ > 0) StartOver();
        else c_ = 0;
      } else if (key == kEnd) {
        if (c_ == n_ - 1) {
          Bell(m_);
        } else if (b_ == n_ - 1) {
          c_ = n_ - 1;
        } else {
          b_ = n_ - 1;
          c_ = n_ - 1;
          t_ = n_ - rows_;
          RedrawWindow();
        }
      } else if (key == kEnter) {
        result = Choose(c_);
      } else if (const int line = FindLetter(key); line >= 0) {
        result = Choose(line);
      } else {
        Bell(m_);
      }
    }
    FillStatusRow(normal_);
    return result;
  }

 private:
  void StartOver() {
    t_ = 0;
    c_ = 0;
    b_ = rows_ - 1;
    FillStatusRow(bar_);
    RedrawWindow();
  }

  int FindLetter(int key) const {
    if (!letters_on_) return -1;
    const auto wanted = static_cast<uint8_t>((key & 0xFF) | kCaseBit);
    for (size_t i = 0; i < letters_.size(); ++i)
      if (letters_[i] == wanted) return static_cast<int>(i);
    return -1;
  }

  // A line outside the window is brought into its middle.
  int Choose(int line) {
    c_ = line;
    if (line < t_ || line > b_) {
      t_ = std::clamp(line - rows_ / 2, 0, n_ - rows_);
      b_ = t_ + rows_ - 1;
      RedrawWindow();
    }
    return line + 1;
  }

  void RedrawWindow() {
    for (int i = t_; i <= b_; ++i) DrawLine(i, false);
  }

  void DrawLine(int i, bool current) {
    const auto row = static_cast<uint8_t>(top_ + (i - t_));
    auto& video = m_.video();
    video.SetCursorPosition(page_, row, static_cast<uint8_t>(left_));
    video.WriteCharAttr(page_, ' ', normal_, static_cast<uint16_t>(width_));
    const std::string_view line = lines_[static_cast<size_t>(i)];
    for (size_t k = 0; k < line.size(); ++k) {
      uint8_t attribute = normal_;
      if (current) attribute = bar_;
      else if (k == 0 && letters_on_) attribute = hot_;
      video.SetCursorPosition(page_, row, static_cast<uint8_t>(left_ + static_cast<int>(k)));
      video.WriteCharAttr(page_, static_cast<uint8_t>(line[k]), attribute, 1);
    }
    video.SetCursorPosition(page_, row, static_cast<uint8_t>(left_ + static_cast<int>(line.size())));
  }

  void FillStatusRow(uint8_t attribute) {
    m_.video().SetCursorPosition(page_, kStatusRow, 0);
    m_.video().WriteCharAttr(page_, ' ', attribute, kScreenColumns);
  }

  void DrawStatus() {
    const std::array<bool, 6> shown = {c_ > 0, c_ < n_ - 1, t_ > 0, b_ < n_ - 1, c_ > 0, c_ < n_ - 1};
    // Each character is written at the cursor, which is then moved on: the
    // cursor waits for the key just after the last field.
    for (size_t f = 0; f < kStatusFields.size(); ++f) {
      const std::string_view text = shown[f] ? std::string_view(kStatusFields[f].label) : kNoLabel;
      int column = kStatusFields[f].column - 1;
      m_.video().SetCursorPosition(page_, kStatusRow, static_cast<uint8_t>(column));
      for (const char ch : text) {
        m_.video().WriteCharAttr(page_, static_cast<uint8_t>(ch), bar_, 1);
        m_.video().SetCursorPosition(page_, kStatusRow, static_cast<uint8_t>(++column));
      }
    }
  }

  pc::Machine& m_;
  int n_;
  int top_;
  uint8_t normal_;
  uint8_t hot_;
  uint8_t bar_;
  uint8_t page_;
  std::vector<std::string_view> lines_;
  int width_ = 0;
  int left_ = 0;   // 0-based column of the block
  int rows_ = 1;   // V
  bool letters_on_ = false;
  std::vector<uint8_t> letters_;
  int t_ = 0, b_ = 0, c_ = 0;
};

}  // namespace

int TextViewer(pc::Machine& m, int count, const pc::StringList& list, int top,
               uint8_t normal_attribute, uint8_t hot_letter_attribute, uint8_t bar_attribute,
               ScreenPage page) {
  // An empty list has no line to show or choose.
  if (count <= 0) return 0;
  Viewer viewer(m, count, list, top, normal_attribute, hot_letter_attribute, bar_attribute, page);
  return viewer.Run();
}

}  // namespace screen
