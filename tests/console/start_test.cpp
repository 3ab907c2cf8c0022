// The start of the console: the two screens, the instruction wait, and what
// the operator sees on the way to the main menu.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/main_screens.h"
#include "console_session.h"
#include "pc/machine.h"
#include "screen/primitives.h"

namespace {

using consoletest::ConsoleSession;
using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

constexpr int kCells = 2000;

struct Cell {
  int row;
  int column;
  uint8_t ch;
  uint8_t attr;
};

void ExpectCells(const TestMachine& tm, int page, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column));
    EXPECT_EQ(tm.Char(c.row, c.column, page), c.ch);
    EXPECT_EQ(tm.Attr(c.row, c.column, page), c.attr);
  }
}

// The cells of a page as a save holds them: character low, attribute high.
std::vector<uint16_t> PageCells(pc::Machine& m, int page) {
  const uint8_t* data = m.video().PageData(page);
  std::vector<uint16_t> cells(kCells);
  for (int i = 0; i < kCells; ++i)
    cells[static_cast<size_t>(i)] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return cells;
}

class DrawnScreens : public ::testing::Test {
 protected:
  DrawnScreens() : state(tm.machine()) {
    console::FillMainMenu(state.main_menu);
    state.drawing_page = 1;
  }
  TestMachine tm;
  console::ConsoleState state;
};

TEST_F(DrawnScreens, MainScreenOnTheDrawingPage) {
  console::DrawMainScreen(state);
  const uint8_t kYen = 157, kFill = 0x13, kShade = 8, kBox = 112, kBlue = 0x71, kRed = 116;
  ExpectCells(tm, 1, {
      // The backdrop, and the page's own blanks around it.
      {4, 1, kYen, kFill}, {17, 80, kYen, kFill}, {8, 4, kYen, kFill}, {18, 1, ' ', 7},
      {3, 1, ' ', 7}, {23, 80, ' ', 7},
      // The frequency box over its shadow.
      {2, 4, ' ', kBlue}, {6, 44, ' ', kBlue}, {3, 20, ' ', kBlue}, {2, 45, ' ', 7},
      {4, 45, kYen, kShade}, {7, 5, kYen, kShade}, {7, 46, kYen, kShade}, {8, 46, kYen, kFill},
      {4, 7, '1', kBox}, {4, 18, 'z', kBox}, {4, 30, '1', kBox}, {4, 41, 'z', kBox},
      {4, 42, ' ', kBlue},
      // The legend box and its shadow.
      {9, 4, ' ', kBox}, {18, 47, ' ', kBox}, {9, 48, kYen, kFill}, {10, 48, kYen, kShade},
      {17, 48, kYen, kShade}, {18, 48, ' ', kShade}, {12, 9, 24, kBox}, {12, 20, 'F', kBox},
      {12, 42, 25, kBox},
      // The menu box with its edges of triangles, and its shadow.
      {5, 49, 30, kRed}, {5, 50, 31, kRed}, {5, 67, 30, kRed}, {5, 68, 31, kRed},
      {22, 49, 30, kRed}, {22, 68, 31, kRed}, {6, 51, '1', kBox}, {21, 51, 'Q', kBox},
      {21, 68, ' ', kBox}, {6, 50, ' ', kBox}, {5, 69, kYen, kFill}, {6, 69, kYen, kShade},
      {22, 70, ' ', kShade}, {23, 69, ' ', 7},
      // The signature line.
      {22, 3, 196, 5}, {22, 8, 196, 5}, {22, 9, ' ', 7}, {22, 10, 'Y', 7}, {22, 34, 'm', 7},
      {22, 36, 196, 5}, {22, 41, 196, 5}, {22, 42, ' ', 7},
  });
  EXPECT_EQ(tm.Row(10, 1).substr(8, 34), "UP      Yaesu FT-757GT CAT      DN");
  EXPECT_EQ(tm.Row(11, 1).substr(7, 10), "[F] N Freq");
  EXPECT_EQ(tm.Row(11, 1).substr(34, 9), "Other [O]");
  EXPECT_EQ(tm.Row(12, 1).substr(9, 32), "          Fine Tuning           ");
  EXPECT_EQ(tm.Row(14, 1).substr(7, 36), "[A]100      <<-<kHz>+>>       100[']");
  EXPECT_EQ(tm.Row(16, 1).substr(6, 38), "10  5   1  .1  .01  .01 .1   1   5  10");
  EXPECT_EQ(tm.Row(17, 1).substr(5, 39), "[Z] [X] [C] [V] [B] [N] [M] [,] [.] [/]");
  EXPECT_EQ(tm.Row(22, 1).substr(9, 25), "Yaesu FT-757GX CAT System");
  for (int i = 0; i < console::kMainMenuItems; ++i)
    EXPECT_EQ(tm.Row(6 + i, 1).substr(50, 18), state.main_menu[i]) << "slot " << i;
  // Nothing of it reaches the display.
  EXPECT_EQ(tm.Row(4, 0), std::string(80, ' '));
}

TEST_F(DrawnScreens, MainMenuTexts) {
  const char* const expected[] = {
      "1 - Split         ", "2 - MR/VFO        ", "3 - V=>M          ", "4 - Dial Lock     ",
      "5 - +500 khz up   ", "6 - -500 khz up   ", "7 - Clarifier     ", "8 - Frequency     ",
      "9 - V=>/<=M       ", "0 - M=>V          ", "A - A/B VFO       ", "S - Scan          ",
      "] - Load M        ", "[ - Scan M        ", "H - Help          ", "Q - Quit          ",
  };
  EXPECT_EQ(state.main_menu.count(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(state.main_menu[i], expected[i]) << "slot " << i;
  EXPECT_EQ(state.main_menu[16], "");
}

TEST_F(DrawnScreens, InstructionScreenOnTheDrawingPage) {
  // Over a drawn main screen: the instructions cover rows 1-24 whole.
  console::DrawMainScreen(state);
  console::DrawInstructionScreen(state);
  const uint8_t kBlock = 178, kCyan = 0x31, kBox = 112, kWhite = 127, kMagenta = 117,
                kBlue = 113, kLine = 196, kBar = 179;
  ExpectCells(tm, 1, {
      {1, 1, ' ', 7}, {24, 80, ' ', 7}, {4, 14, ' ', 7}, {22, 51, ' ', 7}, {20, 51, ' ', 7},
      {4, 15, kBlock, kCyan}, {18, 64, kBlock, kCyan}, {18, 65, ' ', 7}, {17, 26, kBlock, kCyan},
      {17, 27, kBlock, 8}, {17, 64, kBlock, 8}, {16, 24, kBlock, kCyan},
      {5, 25, ' ', kBox}, {16, 68, ' ', kBox}, {5, 69, ' ', 7},
      {7, 27, 'S', kWhite}, {7, 55, ':', kWhite}, {9, 46, 251, 126},
      {9, 48, 'B', kWhite}, {9, 49, 'a', kBox}, {11, 48, 'S', kWhite}, {11, 49, 'c', kBox},
      {13, 48, 'G', kWhite}, {13, 49, 'e', kBox}, {14, 48, kLine, kBox}, {14, 64, kLine, kBox},
      {14, 65, ' ', kBox}, {15, 48, 'P', kWhite}, {15, 49, 'a', kBox}, {15, 66, 'e', kBox},
      // The diagram beside the headings.
      {9, 33, 30, kBlue}, {9, 35, kLine, kMagenta}, {9, 37, kLine, kMagenta}, {9, 38, 16, kMagenta},
      {10, 33, kBar, kBlue}, {10, 39, kBar, kBlue}, {11, 30, kLine, kMagenta},
      {11, 35, kLine, kMagenta}, {11, 36, 16, kMagenta}, {11, 39, kBar, kBlue},
      {12, 33, kBar, kBlue}, {12, 39, 31, kBlue}, {13, 34, 17, kMagenta}, {13, 35, kLine, kMagenta},
      {13, 40, kLine, kMagenta}, {13, 41, ' ', kBox},
  });
  EXPECT_EQ(tm.Row(7, 1).substr(26, 29), "SETTING UP THE YAESU VORADGX:");
  EXPECT_EQ(tm.Row(9, 1).substr(47, 12), "Basic Skills");
  EXPECT_EQ(tm.Row(11, 1).substr(47, 17), "Scanning Memories");
  EXPECT_EQ(tm.Row(13, 1).substr(47, 16), "General Scanning");
  EXPECT_EQ(tm.Row(15, 1).substr(47, 19), "Page Dn to continue");
}

TEST(Start, InstructionsThenMainScreenWithBlackBottomRow) {
  ConsoleSession s;
  std::vector<uint16_t> during;
  s.tm.host().At(5 * kSecond, [&] { during = PageCells(s.tm.machine(), 0); });
  s.time = 6 * kSecond;
  s.PageOn();
  const auto run = s.Run();
  ASSERT_TRUE(run.exhausted);
  ASSERT_EQ(during.size(), static_cast<size_t>(kCells));

  // The instructions: rows 1-24 as drawn, row 25 black cells of code 0.
  for (int i = 0; i < 24 * 80; ++i)
    ASSERT_EQ(during[static_cast<size_t>(i)], s.state.instruction_screen_save[i]) << "cell " << i;
  for (int i = 24 * 80; i < kCells; ++i) ASSERT_EQ(during[static_cast<size_t>(i)], 0) << "cell " << i;
  EXPECT_EQ(during[6 * 80 + 26], 'S' | 127 << 8);

  // The main screen, in rows 1-24 only; the menu's items are drawn anew by
  // the menu itself.
  const std::vector<uint16_t> after = PageCells(s.tm.machine(), 0);
  for (int i = 0; i < 24 * 80; ++i) {
    const int row = i / 80 + 1, column = i % 80 + 1;
    if (row >= 6 && row <= 21 && column >= 51 && column <= 68) continue;
    ASSERT_EQ(after[static_cast<size_t>(i)], s.state.main_screen_save[i]) << "cell " << i;
  }
  for (int i = 24 * 80; i < kCells; ++i) ASSERT_EQ(after[static_cast<size_t>(i)], 0) << "cell " << i;
  EXPECT_EQ(s.tm.Row(10).substr(8, 34), "UP      Yaesu FT-757GT CAT      DN");
  // The menu with its bar on item 1.
  EXPECT_EQ(s.tm.Row(6).substr(50, 18), "1 - Split         ");
  EXPECT_EQ(s.tm.Attr(6, 51), 126);
  EXPECT_EQ(s.tm.Attr(6, 68), 126);
  EXPECT_EQ(s.tm.Attr(7, 51), 127);
  EXPECT_EQ(s.tm.Attr(7, 52), 112);
  // Page 1 was drawn on and saved whole, row 25 as the page held it.
  EXPECT_EQ(s.state.main_screen_save[24 * 80], 0x0720);
  EXPECT_EQ(s.Sent(), std::vector<uint8_t>{});
}

TEST(Start, WithoutAPortOnlyTheMessageShows) {
  TestMachine::Options options;
  options.com1 = false;
  ConsoleSession s(options);
  pc::Machine& m = s.tm.machine();
  // Whatever the display held: rows 1-24 are cleared, row 25 is not.
  const uint16_t seg = m.video().segment();
  for (int i = 0; i < kCells; ++i) m.PokeW(seg, static_cast<uint16_t>(2 * i), 0x4F58);
  const auto run = s.Run();
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const std::string message = seriallink::kNoPortMessage;
  EXPECT_EQ(s.tm.Row(1).substr(0, message.size()), message);
  for (int row = 2; row <= 24; ++row) {
    EXPECT_EQ(s.tm.Row(row), std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(s.tm.Attr(row, 40), 7) << "row " << row;
  }
  EXPECT_EQ(s.tm.Row(25), std::string(80, 'X'));
  EXPECT_EQ(s.tm.Attr(25, 1), 0x4F);
}

// The instruction wait on its own, from virtual time 0.
struct WaitCase {
  const char* name;
  double wall_clock;  // seconds since midnight at time 0
  std::vector<std::pair<int64_t, pc::KeyStroke>> keys;
  int64_t earliest;  // the wait ends at or after this, and
  int64_t latest;    // at or before this
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class InstructionWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(InstructionWait, EndsAsExpected) {
  const WaitCase& c = GetParam();
  TestMachine tm;
  tm.host().SetWallClock(c.wall_clock);
  tm.host().SetTimeLimit(60 * kSecond);
  for (const auto& [at, stroke] : c.keys) tm.KeyAt(at, stroke);
  int64_t ended = -1;
  const auto run = tm.Run([&] {
    console::WaitForInstructions(tm.machine());
    ended = tm.host().Now();
  });
  ASSERT_TRUE(run.returned) << "the wait did not end";
  EXPECT_GE(ended, c.earliest);
  EXPECT_LE(ended, c.latest);
}

// The timer ticks every 54.9 ms: the first reading past the deadline comes
// within one tick of it.
constexpr int64_t kAfterDeadline = 15 * kSecond + 1;
constexpr int64_t kWithinATick = 15 * kSecond + 60 * kMs;

INSTANTIATE_TEST_SUITE_P(
    Keys, InstructionWait,
    ::testing::Values(
        WaitCase{"PageDownEndsItAtOnce", 43200, {{kSecond, keys::PgDn()}}, kSecond, kSecond + kMs},
        WaitCase{"AltF10ReadsAsPageDown", 43200, {{kSecond, keys::AltF(10)}}, kSecond,
                 kSecond + kMs},
        WaitCase{"OrdinaryKeysDoNot",
                 43200,
                 {{kSecond, keys::Char('q')}, {2 * kSecond, keys::Char('Q')},
                  {3 * kSecond, keys::Enter()}, {4 * kSecond, keys::Esc()}},
                 kAfterDeadline,
                 kWithinATick},
        WaitCase{"OtherExtendedKeysDoNot",
                 43200,
                 {{kSecond, keys::Right()}, {2 * kSecond, keys::F(1)}, {3 * kSecond, keys::PgUp()},
                  {4 * kSecond, keys::AltF(9)}},
                 kAfterDeadline,
                 kWithinATick},
        // Right is remembered over the ordinary Q; Page Down then ends it.
        WaitCase{"LastExtendedKeyCounts",
                 43200,
                 {{kSecond, keys::Right()}, {2 * kSecond, keys::Char('Q')}, {5 * kSecond, keys::PgDn()}},
                 5 * kSecond,
                 5 * kSecond + kMs},
        WaitCase{"RightThenPageDownTogether",
                 43200,
                 {{kSecond, keys::Right()}, {kSecond, keys::PgDn()}},
                 kSecond,
                 kSecond + kMs},
        // A key at exactly 15.00 s: the time equals the deadline, which is
        // not yet past it.
        WaitCase{"DeadlineIsStrict", 43200, {{15 * kSecond, keys::Char('x')}}, kAfterDeadline,
                 kWithinATick},
        WaitCase{"NoKeys", 43200, {}, kAfterDeadline, kWithinATick},
        // Shown ten seconds and a tenth before midnight: still 15 seconds.
        WaitCase{"AcrossMidnight", 86389.9, {}, 15 * kSecond, kWithinATick},
        WaitCase{"JustBeforeMidnight", 86399.99, {}, 15 * kSecond, kWithinATick}),
    [](const ::testing::TestParamInfo<WaitCase>& row) { return std::string(row.param.name); });

}  // namespace
