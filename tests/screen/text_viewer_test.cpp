/*
 * Runs the full-screen list viewer on a simulated PC with scheduled key strokes, then checks what
 * it drew, what it returned and how often it rang the bell. Fixture::Run schedules the keys, takes
 * a snapshot of the screen while the viewer still waits, and then sends the key that ends it. The
 * snapshot must come before that last key, because the viewer blanks row 25 on its way out. Tests
 * that need a letter key to end the viewer, another top row, another bar colour or an empty list
 * call it directly.
 */
#include "screen/text_viewer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::TestMachine;
namespace keys = testsupport::keys;
using keys::Char;

constexpr uint8_t kNormal = 112, kHot = 127, kBar = 126;
constexpr int kTop = 1;  // the first window line on screen row 2

// "Line 07 of the list": 19 characters, so the block starts in column 31.
std::vector<std::string> NumberedLines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    char buf[32];
    // Two digits keep each line at 19 characters up to number 99 and let Look read the number back
    // from a fixed place.
    std::snprintf(buf, sizeof buf, "Line %02d of the list", i);
    lines.emplace_back(buf);
  }
  return lines;
}
// The block is centred: (80 - 19) / 2 = 30 blank columns, so the text starts in column 31, counted
// from 1.
constexpr int kNumberedLeft = 31;

pc::StringList MakeList(const std::vector<std::string>& lines) {
  pc::StringList list(static_cast<int>(lines.size()) + 2);
  for (size_t i = 0; i < lines.size(); ++i) list.Set(static_cast<int>(i), lines[i]);
  list.set_count(static_cast<int>(lines.size()));
  return list;
}

// What the screen showed while the viewer waited for its last key.
struct Seen {
  int t = -1;  // line in the first window row
  int c = -1;  // the line drawn as current
  std::string status;
  int cursor_row = 0, cursor_column = 0;
};

struct ViewRun {
  // Keeps -1 when the viewer does not come back, which cannot be taken for 0 (Esc) or a line
  // number counted from 1.
  int result = -1;
  bool returned = false;
  int bells = 0;
  Seen seen;
};

// A fresh machine for one run of the viewer.
struct Fixture {
  Fixture() { tm.host().SetTimeLimit(10 * testsupport::kSecond); }

  // Strokes come 10 ms apart. Three of them fall at 10, 20 and 30 ms, the snapshot at 40 ms and
  // the last key at 45 ms. The bell count is read after the run, so it covers the last key as
  // well.
  ViewRun Run(const std::vector<std::string>& lines, const std::vector<pc::KeyStroke>& strokes,
              pc::KeyStroke last = keys::Esc(), int top = kTop, uint8_t hot = kHot) {
    const pc::StringList list = MakeList(lines);
    int64_t t = 10 * kMs;
    for (const auto& s : strokes) {
      tm.KeyAt(t, s);
      t += 10 * kMs;
    }
    ViewRun r;
    // The callback fills r by reference during tm.Run below, so r and lines must outlive that
    // call.
    tm.host().At(t, [&] { r.seen = Look(top, static_cast<int>(lines.size())); });
    tm.KeyAt(t + 5 * kMs, last);
    const auto run = tm.Run([&] {
      r.result = screen::TextViewer(tm.machine(), static_cast<int>(lines.size()), list, top,
                                    kNormal, hot, kBar, 0);
    });
    r.returned = run.returned;
    r.bells = tm.host().bells();
    return r;
  }

  // Reads T and C off a window of numbered lines.
  Seen Look(int top, int n) const {
    Seen s;
    // The window ends on row 22, so top 1 leaves 21 rows; a shorter list uses only n of them.
    const int rows = std::min(22 - top, n);
    s.status = tm.Row(25);
    s.cursor_row = tm.CursorRow();
    s.cursor_column = tm.CursorColumn();
    // substr counts from 0: column 31 is index 30, and five characters stand before the digits, so
    // they are read at index 35.
    const std::string first = tm.Row(top + 1).substr(kNumberedLeft - 1 + 5, 2);
    // Run also serves lists with other text, on which stoi could throw. Status and cursor are
    // already filled in by then; t and c stay -1.
    if (!std::isdigit(static_cast<unsigned char>(first[0])) ||
        !std::isdigit(static_cast<unsigned char>(first[1])))
      return s;  // not a list of numbered lines
    s.t = std::stoi(first);
    // The current line is known by the bar attribute in its first cell. With t = 1 and the bar in
    // the last of 21 rows, j is 20 and c becomes 21.
    for (int j = 0; j < rows; ++j)
      if (tm.Attr(top + 1 + j, kNumberedLeft) == kBar) s.c = s.t + j;
    return s;
  }

  TestMachine tm;
};

std::vector<pc::KeyStroke> Repeat(pc::KeyStroke k, int n) {
  return std::vector<pc::KeyStroke>(static_cast<size_t>(n), k);
}
std::vector<pc::KeyStroke> Concat(std::vector<pc::KeyStroke> a, const std::vector<pc::KeyStroke>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// t and c are expected values as in Seen, counted from 0. With 40 lines the last line is 39 and
// the highest t is 40 - 21 = 19.
struct MoveCase {
  const char* name;
  int lines;
  std::vector<pc::KeyStroke> strokes;
  int t, c, bells;
};

class ViewerMoves : public ::testing::TestWithParam<MoveCase> {};

// Paging, Home and End ring when they cannot move, while Up on the first line and Down on the last
// stay quiet. A page is a whole window but stops at the end of the list: on 60 lines PgDn goes
// from 0 to 21, then to 39 instead of 42, and PgUp from there lands on 18. Each run ends with Esc,
// hence the result 0.
TEST_P(ViewerMoves, MovesTheWindowAndTheCurrentLine) {
  const MoveCase& k = GetParam();
  Fixture b;
  const ViewRun r = b.Run(NumberedLines(k.lines), k.strokes);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.seen.t, k.t);
  EXPECT_EQ(r.seen.c, k.c);
  EXPECT_EQ(r.bells, k.bells);
}

// 40, 60 and 30 lines from row 2: a window of V = 21 rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ViewerMoves,
    ::testing::Values(
        MoveCase{"Start", 40, {}, 0, 0, 0},
        MoveCase{"DownThree", 40, Repeat(keys::Down(), 3), 0, 3, 0},
        MoveCase{"UpAtTheFirstIsQuiet", 40, {keys::Up()}, 0, 0, 0},
        MoveCase{"DownPastTheBottomRowScrolls", 40, Repeat(keys::Down(), 21), 1, 21, 0},
        MoveCase{"UpToTheTopRow", 40, Concat(Repeat(keys::Down(), 21), Repeat(keys::Up(), 20)), 1, 1, 0},
        MoveCase{"UpInTheTopRowScrolls", 40, Concat(Repeat(keys::Down(), 21), Repeat(keys::Up(), 21)), 0, 0, 0},
        MoveCase{"PgDnToTheEnd", 40, {keys::PgDn()}, 19, 19, 0},
        MoveCase{"PgDnAtTheEndRings", 40, {keys::PgDn(), keys::PgDn()}, 19, 19, 1},
        MoveCase{"PgUpAtTheTopRings", 40, Concat(Repeat(keys::Down(), 3), {keys::PgUp()}), 0, 3, 1},
        MoveCase{"PgDnPgUp", 40, {keys::PgDn(), keys::PgUp()}, 0, 0, 0},
        MoveCase{"End", 40, {keys::End()}, 19, 39, 0},
        MoveCase{"EndAtTheLastRings", 40, {keys::End(), keys::End()}, 19, 39, 1},
        MoveCase{"DownAtTheLastIsQuiet", 40, {keys::End(), keys::Down()}, 19, 39, 0},
        MoveCase{"EndUp", 40, {keys::End(), keys::Up()}, 19, 38, 0},
        MoveCase{"EndInTheLastWindow", 40, {keys::PgDn(), keys::End()}, 19, 39, 0},
        MoveCase{"HomeStartsOver", 40, {keys::End(), keys::Home()}, 0, 0, 0},
        MoveCase{"HomeInTheFirstWindow", 40, Concat(Repeat(keys::Down(), 5), {keys::Home()}), 0, 0, 0},
        MoveCase{"HomeAtTheFirstRings", 40, {keys::Home()}, 0, 0, 1},
        MoveCase{"LetterWithoutLetterKeysRings", 40, {Char('l')}, 0, 0, 1},
        MoveCase{"PgDnByAWindow", 60, {keys::PgDn()}, 21, 21, 0},
        MoveCase{"PgDnTwiceStopsAtTheEnd", 60, {keys::PgDn(), keys::PgDn()}, 39, 39, 0},
        MoveCase{"PgDnTwicePgUp", 60, {keys::PgDn(), keys::PgDn(), keys::PgUp()}, 18, 18, 0},
        MoveCase{"PgDnOnThirty", 30, {keys::PgDn()}, 9, 9, 0},
        MoveCase{"PgDnTwiceOnThirty", 30, {keys::PgDn(), keys::PgDn()}, 9, 9, 1},
        MoveCase{"PgDnPgUpOnThirty", 30, {keys::PgDn(), keys::PgUp()}, 0, 0, 0},
        MoveCase{"PgDnPgUpPgUpOnThirty", 30, {keys::PgDn(), keys::PgUp(), keys::PgUp()}, 0, 0, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Viewer, ShortListIsAllOnScreenAndCannotPage) {
  Fixture b;
  TestMachine& tm = b.tm;
  const ViewRun r = b.Run(NumberedLines(20), {keys::PgDn(), keys::PgUp(), keys::Down()});
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.bells, 2);
  EXPECT_EQ(r.seen.t, 0);
  EXPECT_EQ(r.seen.c, 1);
  EXPECT_EQ(tm.Row(21).substr(kNumberedLeft - 1, 19), "Line 19 of the list");
  // Index 33 is column 34, where the PgUp label would begin; index 46 below is the same for PgDn.
  EXPECT_EQ(r.seen.status.substr(33, 6), "      ");
  EXPECT_EQ(r.seen.status.substr(46, 6), "      ");
}

// The result counts from 1: 22 Downs make index 22 current and Enter returns 23.
TEST(Viewer, EnterChoosesTheCurrentLine) {
  Fixture b;
  TestMachine& tm = b.tm;
  const ViewRun r = b.Run(NumberedLines(40), Repeat(keys::Down(), 22), keys::Enter());
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.result, 23);
  // Row 25 is given back in the normal attribute.
  EXPECT_EQ(tm.Row(25), std::string(80, ' '));
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(tm.Attr(25, c), kNormal);
}

// Labels overwrite blanks instead of being inserted, so a hidden one leaves its field empty and
// the others keep their columns.
std::string StatusRow(bool up, bool down, bool pgup, bool pgdn, bool home, bool end) {
  std::string row(80, ' ');
  auto put = [&](int column, bool shown, const std::string& label) {
    if (shown) row.replace(static_cast<size_t>(column - 1), label.size(), label);
  };
  // The space must follow the hex escape: in the next label a D right after it would be read as
  // one more hex digit.
  put(6, up, "\x18 Up");
  put(19, down, "\x19 Down");
  put(34, pgup, "PgUp");
  put(47, pgdn, "PgDn");
  put(60, home, "Home");
  put(73, end, "End");
  return row;
}

// The labels follow the position. At the start only forward moves show, after 21 Downs (t = 1, c =
// 21) all six do, and after End only backward ones.
TEST(Viewer, StatusRowShowsThePossibleMoves) {
  struct {
    std::vector<pc::KeyStroke> strokes;
    std::string status;
  } cases[] = {
      {{}, StatusRow(false, true, false, true, false, true)},
      {Repeat(keys::Down(), 21), StatusRow(true, true, true, true, true, true)},
      {{keys::End()}, StatusRow(true, false, true, false, true, false)},
      {{keys::End(), keys::Home()}, StatusRow(false, true, false, true, false, true)},
  };
  for (const auto& k : cases) {
    Fixture b;
    const ViewRun r = b.Run(NumberedLines(40), k.strokes);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.seen.status, k.status);
  }
}

// The key is awaited with the cursor moved on past the status row's last
// character, whichever fields are shown.
TEST(Viewer, TheCursorWaitsJustAfterTheStatusRow) {
  for (const auto& strokes : {std::vector<pc::KeyStroke>{}, Repeat(keys::Down(), 3),
                               std::vector<pc::KeyStroke>{keys::End()}}) {
    Fixture b;
    const ViewRun r = b.Run(NumberedLines(40), strokes);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.seen.cursor_row, 25);
    EXPECT_EQ(r.seen.cursor_column, 79);
  }
}

// A bar colour on black would not stand out: its halves are exchanged and
// blink is dropped. One with a background is used as it is.
TEST(Viewer, BarOnBlackIsTurnedRound) {
  // The whole high nibble decides. 0x0E becomes 0xE0 and, without bit 7, 0x60; 0x09 becomes 0x10.
  // 0x8E has only the blink bit there, yet that is enough for it to be used unchanged.
  struct {
    uint8_t given, used;
  } cases[] = {{0x0E, 0xE0 & 0x7F}, {0x09, 0x90 & 0x7F}, {0x8E, 0x8E}, {0x1F, 0x1F}};
  for (const auto& k : cases) {
    TestMachine tm;
    const pc::StringList list = MakeList(NumberedLines(30));
    std::vector<uint8_t> status(80);
    uint8_t current = 0;
    // Sampled at 10 ms, while the viewer waits, since row 25 is given back once Esc ends it.
    tm.host().At(10 * kMs, [&] {
      for (int c = 1; c <= 80; ++c) status[static_cast<size_t>(c - 1)] = tm.Attr(25, c);
      current = tm.Attr(2, kNumberedLeft);
    });
    tm.KeyAt(20 * kMs, keys::Esc());
    ASSERT_TRUE(tm.Run([&] {
                    screen::TextViewer(tm.machine(), 30, list, kTop, kNormal, kHot, k.given, 0);
                  }).returned);
    EXPECT_EQ(current, k.used) << int{k.given};
    for (int c = 1; c <= 80; ++c)
      ASSERT_EQ(status[static_cast<size_t>(c - 1)], k.used) << int{k.given} << " column " << c;
  }
}

// Lines that begin with distinct characters: digits, then letters.
std::vector<std::string> LetteredLines(int n) {
  std::vector<std::string> lines;
  const std::string firsts = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // First characters are distinct for up to 36 lines; index 36 starts with 0 again.
  for (int i = 0; i < n; ++i) lines.push_back(std::string(1, firsts[static_cast<size_t>(i % 36)]) + " entry");
  return lines;
}

// A matching letter ends the viewer at once, without Enter. B first stands at index 11, so the
// result is 12, and the later b at index 15 is passed over.
TEST(Viewer, FirstLetterChoosesTheFirstLineInEitherCase) {
  std::vector<std::string> lines = LetteredLines(20);  // 0-9, A-J
  lines[15] = "b again";                                // a second B, after line 11
  struct {
    pc::KeyStroke key;
    int result;
  } cases[] = {{Char('b'), 12}, {Char('B'), 12}, {Char('3'), 4}, {Char('j'), 20}};
  for (const auto& k : cases) {
    Fixture b;
    TestMachine& tm = b.tm;
    const pc::StringList list = MakeList(lines);
    tm.KeyAt(10 * kMs, k.key);
    int result = -1;
    ASSERT_TRUE(tm.Run([&] {
                    result = screen::TextViewer(tm.machine(), 20, list, kTop, kNormal, kHot, kBar, 0);
                  }).returned);
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(tm.host().bells(), 0);
    // Each line's first character is set off, the rest is plain.
    EXPECT_EQ(tm.Attr(kTop + 1 + 2, 37), kHot);
    // Row 4 holds index 2, which no case chooses, so the bar cannot hide these attributes.
    EXPECT_EQ(tm.Attr(kTop + 1 + 2, 38), kNormal);
  }
}

TEST(Viewer, LetterOutsideTheWindowIsBroughtToItsMiddle) {
  Fixture b;
  TestMachine& tm = b.tm;
  // Top row 11: a window of 11 rows over 30 lines; "K" is line 20.
  const pc::StringList list = MakeList(LetteredLines(30));
  tm.KeyAt(10 * kMs, Char('k'));
  int result = -1;
  ASSERT_TRUE(tm.Run([&] {
                  result = screen::TextViewer(tm.machine(), 30, list, 11, kNormal, kHot, kBar, 0);
                }).returned);
  EXPECT_EQ(result, 21);
  const int left = (80 - 7) / 2 + 1;
  EXPECT_EQ(tm.Row(12).substr(static_cast<size_t>(left - 1), 7), "F entry");  // T = 15
  EXPECT_EQ(tm.Row(17).substr(static_cast<size_t>(left - 1), 7), "K entry");
  EXPECT_EQ(tm.Attr(17, left), kBar);
  EXPECT_EQ(tm.Row(22).substr(static_cast<size_t>(left - 1), 7), "P entry");  // B = 25
}

// A list of 37 lines, an empty line, or a hot attribute of 0 each turns the letter keys off. Both
// keys do match the start of a line, so the two bells do not come from a failed search.
TEST(Viewer, LetterKeysOffRingTheBell) {
  std::vector<std::string> with_empty = LetteredLines(20);
  with_empty[7].clear();
  struct {
    std::vector<std::string> lines;
    uint8_t hot;
  } cases[] = {{LetteredLines(37), kHot}, {with_empty, kHot}, {LetteredLines(20), 0}};
  for (const auto& k : cases) {
    Fixture b;
    const ViewRun r = b.Run(k.lines, {Char('a'), Char('1')}, keys::Esc(), kTop, k.hot);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.bells, 2);
    const int left = (80 - 7) / 2 + 1;
    EXPECT_EQ(b.tm.Attr(kTop + 2, left), kNormal);  // no first letter set off
  }
}

// A tab takes one cell, so b stands right after it, and the bell code is drawn without ringing.
// The longer line, with 5 characters, sets the left edge of both.
TEST(Viewer, ControlCodesAreShownAsTheyAre) {
  Fixture b;
  TestMachine& tm = b.tm;
  const ViewRun r = b.Run({"a\tb", "bell\a"}, {});
  ASSERT_TRUE(r.returned);
  const int left = (80 - 5) / 2 + 1;
  EXPECT_EQ(tm.Char(2, left + 1), 9);
  EXPECT_EQ(tm.Char(2, left + 2), 'b');
  EXPECT_EQ(tm.Char(3, left + 4), 7);
  EXPECT_EQ(r.bells, 0);
}

// With no room for a margin the block starts in column 1. The rest of the line is dropped, not
// wrapped: row 3 holds the second line and row 4 keeps its old attribute.
TEST(Viewer, OverlongLineIsCutAtTheScreenEdge) {
  Fixture b;
  TestMachine& tm = b.tm;
  const ViewRun r = b.Run({std::string(200, 'x'), "short"}, {keys::Down()});
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(tm.Row(2), std::string(80, 'x'));
  EXPECT_EQ(tm.Row(3).substr(0, 6), "short ");
  EXPECT_EQ(tm.Row(4), std::string(80, ' '));
  EXPECT_EQ(tm.Attr(4, 1), 0x07);
}

// No key is scheduled, so a return shows that the viewer did not wait for one.
TEST(Viewer, EmptyListReturnsWithoutDrawing) {
  Fixture b;
  TestMachine& tm = b.tm;
  const pc::StringList list(4);
  int result = -1;
  ASSERT_TRUE(tm.Run([&] {
                  result = screen::TextViewer(tm.machine(), 0, list, kTop, kNormal, kHot, kBar, 0);
                }).returned);
  EXPECT_EQ(result, 0);
  for (int r = 1; r <= 25; ++r) ASSERT_EQ(tm.Row(r), std::string(80, ' '));
  EXPECT_EQ(tm.Attr(25, 1), 0x07);
}

}  // namespace
