/*
 * Checks list windows and the pick made in them on an emulated text-mode machine: first opening,
 * refusal and closing, then the pick by keys, then the pick by mouse. Fixture owns the machine,
 * the window table, the buffer for the covered screen and the entries. A typical pick test opens
 * the scan window, queues keys, mouse reports and screen samples at fixed times, and then calls
 * Pick, which runs the emulated clock until the pick returns. What must be seen during the pick is
 * sampled by a queued callback; the rest is read afterwards.
 */
#include "screen/pick_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using screen::ListWindowTable;
using screen::ScreenSave;
using testsupport::kMs;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

// The scan window of the console: columns 15-65, rows 6-16, style 7.
constexpr int kLeft = 15, kTop = 6, kRight = 65, kBottom = 16;
// The inside is 49 cells wide and 9 high. List columns of 15 cells give 49 / 15 = 3 in view, with
// 4 cells left over at columns 61-64, and a full view holds 3 * 9 = 27 entries. The expected
// numbers of the pick tests build on this.
constexpr int kInsideLeft = 16, kInsideTop = 7;
constexpr uint8_t kFrameAttr = 18, kTextAttr = 23, kBarAttr = 23;
constexpr uint8_t kHighlight = 113;  // 23 with its halves exchanged
constexpr int kColumnWidth = 15;

struct PickResult {
  int handle = 1;
  int index = 0;
  // No pick in these tests gives -5 as its answer, so a field that still holds it was not written.
  int picked = -5;
  int chosen = -5;
  bool returned = false;
  int64_t ended_at = 0;
};

// A machine with a patterned screen, a window table and a list of entries
// "E0", "E1", ...
class Fixture {
 public:
  // The table is built from tm.machine(), so tm has to stay declared before table: members are
  // built in the order of their declaration.
  explicit Fixture(TestMachine::Options options = {}) : tm(options), table(tm.machine()) {
    tm.host().SetTimeLimit(60 * testsupport::kSecond);
    const uint16_t seg = tm.machine().video().segment();
    // Each cell gets a letter and an attribute from 1 to 7, so none is blank and none has an
    // attribute used by the window. A cell that is wrongly cleared, drawn over or put back in
    // another place then shows up in a comparison.
    for (int i = 0; i < pc::kTextColumns * pc::kTextRows; ++i) {
      tm.machine().PokeB(seg, static_cast<uint16_t>(i * 2), static_cast<uint8_t>('a' + i % 26));
      tm.machine().PokeB(seg, static_cast<uint16_t>(i * 2 + 1), static_cast<uint8_t>(1 + i % 7));
    }
    // Appended, not "text" + a temporary: GCC 12 warns falsely there (-Wrestrict).
    for (int i = 0; i < entries.capacity(); ++i) entries.Set(i, std::string("E").append(std::to_string(i)));
  }

  // The attribute is set after the opening because a closed slot ignores it. A failed ASSERT in
  // here leaves only this helper, not the test that called it, and needs the void return type.
  void OpenScanWindow() {
    int status = 1;
    table.ListWindowSetUp(4, &status);
    ASSERT_EQ(status, 0);
    table.HideMousePointer();
    int handle = 1;
    table.OpenListWindow(kLeft, kTop, kRight, kBottom, 7, kFrameAttr, "Scanning", save, &handle);
    ASSERT_EQ(handle, 1);
    table.SetListWindowAttribute(1, kTextAttr);
    // Park the pointer outside the window so it shows on no cell we read.
    if (tm.machine().mouse()) tm.machine().mouse()->Moved(0, 24, 0);
  }

  // Keys, mouse reports and samples must be queued before this call, as it returns only after the
  // run. The pick reads and rewrites handle and index in place, so r holds both the input and the
  // answer. ended_at is the emulated time at which the run stopped; the tests use it to tell which
  // event ended the pick.
  PickResult Pick(int start, int count, int handle = 1, int column_width = kColumnWidth) {
    PickResult r;
    r.handle = handle;
    r.index = start;
    const auto run = tm.Run([&] {
      table.PickFromListWindow(&r.handle, &r.index, column_width, count, kBarAttr, entries,
                               &r.picked, &r.chosen);
    });
    r.returned = run.returned;
    r.ended_at = tm.host().Now();
    return r;
  }

  // 1-based screen cell; left button held or not.
  void MouseAt(int64_t time, int column, int row, bool left) {
    // The values are captured by copy because the callback runs later, inside Pick, when these
    // arguments are gone. Moved counts cells from 0, hence the two subtractions.
    tm.host().At(time, [this, column, row, left] {
      tm.machine().mouse()->Moved(column - 1, row - 1, left ? pc::Mouse::kLeftButton : 0);
    });
  }
  // The release follows 20 ms after the press, so a pick made by a click at 100 ms ends at 120 ms.
  void ClickAt(int64_t time, int column, int row) {
    MouseAt(time, column, row, true);
    MouseAt(time + 20 * kMs, column, row, false);
  }

  std::vector<uint8_t> Screen() {
    // Returns a copy, so a snapshot keeps its contents while the screen goes on changing.
    const uint8_t* p = tm.machine().video().PageData(0);
    return std::vector<uint8_t>(p, p + pc::kTextColumns * pc::kTextRows * 2);
  }
  std::string Text(int row, int column, int length) const { return tm.Row(row).substr(column - 1, length); }
  // The inside column where list column c starts.
  static int ListColumn(int c) { return kInsideLeft + c * kColumnWidth; }

  TestMachine tm;
  ListWindowTable table;
  // The whole screen is 80 * 25 = 2000 cells, so the buffer can hold any window that fits on it.
  ScreenSave save{2001};
  // More than the 256 entries a pick offers, which the test of that limit needs.
  pc::StringList entries{300};
};

// --- Opening and closing ------------------------------------------------------

TEST(PickListWindow, OpensFramedTitledAndClearedAndClosesToTheOldScreen) {
  Fixture b;
  const auto before = b.Screen();
  b.OpenScanWindow();
  EXPECT_EQ(b.table.open_windows(), 1);
  const screen::ListWindow& w = b.table.window(1);
  EXPECT_EQ(w.open_order, 1);
  EXPECT_EQ(w.inside_width, 49);
  EXPECT_EQ(w.inside_height, 9);
  EXPECT_EQ(w.text_attribute, kTextAttr);

  for (auto [row, column] : {std::pair{kTop, kLeft}, {kTop, kRight}, {kBottom, kLeft}, {kBottom, kRight}})
    EXPECT_EQ(b.tm.Char(row, column), 254) << row << "," << column;
  // The title block starts at column 35: the 49 inside cells less 3 make 46, (46 - 8) / 2 = 19,
  // and 16 + 19 = 35. Tee, blank, 8 letters, blank and tee take 12 cells, so the line goes on at
  // column 47.
  EXPECT_EQ(b.tm.Char(kTop, 34), 205);
  EXPECT_EQ(b.tm.Char(kTop, 35), 181);
  EXPECT_EQ(b.Text(kTop, 36, 10), " Scanning ");
  EXPECT_EQ(b.tm.Char(kTop, 46), 198);
  EXPECT_EQ(b.tm.Char(kTop, 47), 205);
  EXPECT_EQ(b.tm.Char(kBottom, 40), 205);
  for (int r = kTop + 1; r < kBottom; ++r) {
    EXPECT_EQ(b.tm.Char(r, kLeft), 186);
    EXPECT_EQ(b.tm.Char(r, kRight), 186);
    EXPECT_EQ(b.Text(r, kInsideLeft, 49), std::string(49, ' '));
  }
  // The text attribute has been set by now, yet the inside still shows the frame attribute:
  // setting it only stores it, and the inside takes it on when a pick draws.
  for (int r = kTop; r <= kBottom; ++r)
    for (int c = kLeft; c <= kRight; ++c) ASSERT_EQ(b.tm.Attr(r, c), kFrameAttr) << r << "," << c;
  // Around the window nothing changed.
  const auto after_open = b.Screen();
  for (int r = 1; r <= pc::kTextRows; ++r)
    for (int c = 1; c <= pc::kTextColumns; ++c) {
      if (r >= kTop && r <= kBottom && c >= kLeft && c <= kRight) continue;
      // A cell is two bytes, the character and then its attribute, while r and c count from 1. Row
      // 6, column 15 is at (5 * 80 + 14) * 2 = 828.
      const size_t at = static_cast<size_t>(((r - 1) * 80 + c - 1) * 2);
      ASSERT_EQ(after_open[at], before[at]);
      ASSERT_EQ(after_open[at + 1], before[at + 1]);
    }

  b.table.CloseListWindow(1);
  EXPECT_EQ(b.Screen(), before);
  EXPECT_EQ(b.table.open_windows(), 0);
  EXPECT_EQ(b.table.window(1).open_order, 0);
  // A second close of the same slot changes nothing.
  b.table.CloseListWindow(1);
  // The count has to stay at 0 and not fall to -1, or later windows would get a wrong open_order.
  EXPECT_EQ(b.table.open_windows(), 0);
  EXPECT_TRUE(b.tm.machine().interrupt_flag());
}

TEST(PickListWindow, TitleIsCutToFortyAndCentredOnlyWhereItFits) {
  const std::string long_title(45, 'T');
  // W is the number of cells between the two corners, right - left - 1. A title shorter than W - 3
  // is drawn from column left + 1 + (W - 3 - length) / 2, counted after the cut to 40.
  struct Case {
    int left, right;
    std::string title;
    int start;  // column of the left tee; 0: no title drawn
  } cases[] = {
      {1, 14, "ABCDEFGH", 2},   // W = 12: 8 < 9 fits
      {1, 14, "ABCDEFGHI", 0},  // 9 is not below W - 3
      {1, 14, "", 0},
      {1, 80, long_title, 19},  // cut to 40: (75 - 40) / 2 = 17
      {10, 30, "X", 18},        // W = 19: (16 - 1) / 2 = 7
  };
  for (const Case& c : cases) {
    Fixture b;
    int status = 0;
    b.table.ListWindowSetUp(4, &status);
    int handle = 3;
    b.table.OpenListWindow(c.left, 2, c.right, 10, 7, kFrameAttr, c.title, b.save, &handle);
    ASSERT_EQ(handle, 3);
    std::string top;
    for (int col = c.left + 1; col < c.right; ++col) top.push_back(static_cast<char>(b.tm.Char(2, col)));
    if (c.start == 0) {
      // 0xCD is 205, the horizontal line, so without a title the top edge has no gap.
      EXPECT_EQ(top, std::string(top.size(), '\xCD')) << c.title;
      continue;
    }
    const std::string shown = c.title.substr(0, 40);
    const std::string block = "\xB5 " + shown + " \xC6";
    EXPECT_EQ(b.Text(2, c.start, static_cast<int>(block.size())), block) << c.title;
    const int after = c.start + static_cast<int>(block.size());
    // Eight letters in W = 12 make a block from column 2 to 13 that touches both corners, so in
    // that case there is no line cell on either side to look at.
    if (c.start - 1 > c.left) {
      EXPECT_EQ(b.tm.Char(2, c.start - 1), 205);
    }
    if (after < c.right) {
      EXPECT_EQ(b.tm.Char(2, after), 205);
    }
  }
}

TEST(PickListWindow, OtherFrameStylesUseTheirLineSets) {
  // The title tees are expected at columns 35 and 46 for each style, since the frame takes one
  // cell on every side whatever its characters are.
  const struct {
    int style;
    uint8_t top_left, horizontal, vertical, bottom_right, title_left, title_right;
  } cases[] = {
      {1, 218, 196, 179, 217, 180, 195},
      {2, 201, 205, 186, 188, 185, 204},
      {3, 214, 196, 186, 189, 182, 199},
      {4, 213, 205, 179, 190, 181, 198},
  };
  for (const auto& c : cases) {
    Fixture b;
    int status = 0;
    b.table.ListWindowSetUp(4, &status);
    int handle = 1;
    b.table.OpenListWindow(kLeft, kTop, kRight, kBottom, c.style, kFrameAttr, "Scanning", b.save,
                           &handle);
    ASSERT_EQ(handle, 1);
    EXPECT_EQ(b.tm.Char(kTop, kLeft), c.top_left) << c.style;
    EXPECT_EQ(b.tm.Char(kTop, kLeft + 1), c.horizontal) << c.style;
    EXPECT_EQ(b.tm.Char(kTop + 1, kRight), c.vertical) << c.style;
    EXPECT_EQ(b.tm.Char(kBottom, kRight), c.bottom_right) << c.style;
    EXPECT_EQ(b.tm.Char(kTop, 35), c.title_left) << c.style;
    EXPECT_EQ(b.tm.Char(kTop, 46), c.title_right) << c.style;
  }
  // Style 0 has no frame: the whole rectangle is the inside. Opening
  // clears one cell in from its edge, as with a frame; the edge cells keep
  // the screen until the pick draws the inside.
  Fixture b;
  int status = 0;
  b.table.ListWindowSetUp(4, &status);
  const auto before = b.Screen();
  int handle = 1;
  b.table.OpenListWindow(kLeft, kTop, kRight, kBottom, 0, kFrameAttr, "Scanning", b.save, &handle);
  ASSERT_EQ(handle, 1);
  EXPECT_EQ(b.table.window(1).inside_width, 51);
  EXPECT_EQ(b.table.window(1).inside_height, 11);
  const auto after = b.Screen();
  for (int r = kTop; r <= kBottom; ++r)
    for (int c = kLeft; c <= kRight; ++c) {
      const size_t at = static_cast<size_t>(((r - 1) * 80 + c - 1) * 2);
      const bool edge = r == kTop || r == kBottom || c == kLeft || c == kRight;
      EXPECT_EQ(after[at], edge ? before[at] : ' ') << r << "," << c;
      EXPECT_EQ(after[at + 1], edge ? before[at + 1] : kFrameAttr) << r << "," << c;
    }
  b.tm.KeyAt(100 * kMs, keys::Esc());
  int index = 0, picked = -1, chosen = -1;
  ASSERT_TRUE(b.tm.Run([&] {
    b.table.PickFromListWindow(&handle, &index, kColumnWidth, 3, kBarAttr, b.entries, &picked, &chosen);
  }).returned);
  b.table.HideMousePointer();
  // Reads 18 cells, 3 more than the column width, so the start of the next list column, which has
  // no entries here, is checked to be blank too.
  EXPECT_EQ(b.Text(kTop, kLeft, 18), "E0" + std::string(16, ' '));
  // SetListWindowAttribute was not called for this window, so the pick draws the inside in the
  // attribute given at the opening.
  EXPECT_EQ(b.tm.Attr(kTop, kRight), kFrameAttr);
}

TEST(PickListWindow, RefusedOpensSetHandleMinusOneAndDrawNothing) {
  // Each row spoils one argument of a call that would otherwise open the scan window. That window
  // covers 51 * 11 = 561 cells, so a buffer of 560 is one cell short.
  struct Case {
    const char* what;
    int left, top, right, bottom, style, handle, buffer_cells;
  } cases[] = {
      {"row 0", 15, 0, 65, 16, 7, 1, 2001},
      {"row 44", 15, 6, 65, 44, 7, 1, 2001},
      {"row 26, below the 25-row display", 15, 6, 65, 26, 7, 1, 2001},
      {"column 0", 0, 6, 65, 16, 7, 1, 2001},
      {"column 81", 15, 6, 81, 16, 7, 1, 2001},
      {"top below bottom", 15, 16, 65, 6, 7, 1, 2001},
      {"left right of right", 65, 6, 15, 16, 7, 1, 2001},
      {"style 9", 15, 6, 65, 16, 9, 1, 2001},
      {"style -1", 15, 6, 65, 16, -1, 1, 2001},
      {"handle 0", 15, 6, 65, 16, 7, 0, 2001},
      {"handle 33", 15, 6, 65, 16, 7, 33, 2001},
      {"buffer too small", 15, 6, 65, 16, 7, 1, 51 * 11 - 1},
  };
  for (const Case& c : cases) {
    Fixture b;
    int status = 0;
    b.table.ListWindowSetUp(4, &status);
    // Taken after the set-up and before the call, so the comparison covers the refused opening
    // alone.
    const auto before = b.Screen();
    ScreenSave buffer(c.buffer_cells);
    int handle = c.handle;
    b.table.OpenListWindow(c.left, c.top, c.right, c.bottom, c.style, kFrameAttr, "Scanning", buffer,
                           &handle);
    EXPECT_EQ(handle, -1) << c.what;
    EXPECT_EQ(b.table.open_windows(), 0) << c.what;
    EXPECT_EQ(b.Screen(), before) << c.what;
  }
}

TEST(PickListWindow, SlotAlreadyOpenIsRefused) {
  Fixture b;
  b.OpenScanWindow();
  const auto before = b.Screen();
  ScreenSave other(2001);
  int handle = 1;
  b.table.OpenListWindow(1, 1, 10, 5, 7, kFrameAttr, "Other", other, &handle);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(b.Screen(), before);
  EXPECT_EQ(b.table.open_windows(), 1);
  // Another slot opens, and counts as the second window.
  handle = 2;
  // The refusal has overwritten handle with -1, so the slot number had to be set again before this
  // call.
  b.table.OpenListWindow(1, 1, 10, 5, 7, kFrameAttr, "Other", other, &handle);
  EXPECT_EQ(handle, 2);
  EXPECT_EQ(b.table.window(2).open_order, 2);
}

TEST(PickListWindow, SetUpAcceptsModesTwoToFiveAndEmptiesTheTableAnyway) {
  const struct {
    int mode, status;
  } cases[] = {{1, -1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, -1}, {-4, -1}};
  for (const auto& c : cases) {
    Fixture b;
    // A window is opened first so that there is something to empty. The set-up forgets it even
    // when the mode is refused, and does not put the covered screen back.
    b.OpenScanWindow();
    const auto before = b.Screen();
    // Neither 0 nor -1, so the check also proves that status is written in both cases.
    int status = 99;
    b.table.ListWindowSetUp(c.mode, &status);
    EXPECT_EQ(status, c.status) << c.mode;
    EXPECT_EQ(b.table.open_windows(), 0) << c.mode;
    EXPECT_EQ(b.table.window(1).open_order, 0) << c.mode;
    EXPECT_EQ(b.Screen(), before) << c.mode;  // the screen is left alone
  }
}

TEST(PickListWindow, AttributeOfAClosedOrInvalidSlotIsIgnored) {
  Fixture b;
  b.OpenScanWindow();
  // Slots run from 1 to 32: 2 is a valid slot that is closed, while 0 and 33 lie just outside the
  // range.
  b.table.SetListWindowAttribute(2, 0x4F);
  b.table.SetListWindowAttribute(0, 0x4F);
  b.table.SetListWindowAttribute(33, 0x4F);
  EXPECT_EQ(b.table.window(2).text_attribute, 0);
  EXPECT_EQ(b.table.window(1).text_attribute, kTextAttr);
}

// --- The pick: layout, scrolling, keys ----------------------------------------

TEST(PickList, LaysEntriesOutInColumnsWithTheHighlightOnTheCurrent) {
  Fixture b;
  b.OpenScanWindow();
  b.tm.KeyAt(100 * kMs, keys::Down());
  b.tm.KeyAt(200 * kMs, keys::Esc());
  // Thirty entries fill list columns of 9 from top to bottom: 0-8, 9-17 and 18-26 are in view, and
  // 27-29 stand in a fourth that is not.
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.picked, 0);
  EXPECT_EQ(r.chosen, 1);
  EXPECT_EQ(r.index, 1);
  // A pick leaves the mouse pointer shown, and the pointer changes the look of the cell it stands
  // on, so it is hidden before cells are read.
  b.table.HideMousePointer();

  EXPECT_EQ(b.Text(kInsideTop, Fixture::ListColumn(0), 3), "E0 ");
  EXPECT_EQ(b.Text(kInsideTop, Fixture::ListColumn(1), 3), "E9 ");
  EXPECT_EQ(b.Text(kInsideTop, Fixture::ListColumn(2), 3), "E18");
  EXPECT_EQ(b.Text(kInsideTop + 8, Fixture::ListColumn(0), 3), "E8 ");
  EXPECT_EQ(b.Text(kInsideTop + 8, Fixture::ListColumn(2), 3), "E26");
  EXPECT_EQ(b.Text(kInsideTop, 61, 4), "    ");  // the cells after the third list column
  // The highlight moved from entry 0 to entry 1: exactly the column width.
  for (int c = kInsideLeft; c <= 64; ++c) {
    EXPECT_EQ(b.tm.Attr(kInsideTop, c), kTextAttr) << c;
    const bool bar = c < kInsideLeft + kColumnWidth;
    EXPECT_EQ(b.tm.Attr(kInsideTop + 1, c), bar ? kHighlight : kTextAttr) << c;
  }
  // The window's frame and title are still there.
  EXPECT_EQ(b.Text(kTop, 37, 8), "Scanning");
  EXPECT_EQ(b.tm.Char(kBottom, kLeft), 254);
}

TEST(PickList, EndScrollsByOneListColumnAndHomeRedrawsBackOnce) {
  Fixture b;
  b.OpenScanWindow();
  // Filled by callbacks between the keys, since after the pick only the last state could be read.
  // thumb_column stays 0 if the track has no thumb.
  struct Capture {
    std::string row7, row9;
    uint8_t thumb_column = 0;
    uint8_t highlight = 0;
    uint8_t marker = 0;
  };
  Capture after_end, after_home, after_down;
  auto capture = [&](Capture& c) {
    c.row7 = b.tm.Row(kInsideTop);
    c.row9 = b.tm.Row(kInsideTop + 2);
    for (int col = 17; col <= 63; ++col)
      if (b.tm.Char(kBottom, col) == 219) c.thumb_column = static_cast<uint8_t>(col);
    c.highlight = b.tm.Attr(kInsideTop + 2, Fixture::ListColumn(2));
    c.marker = b.tm.Char(kInsideTop + 4, 25);
  };
  // A mark in a blank inside cell survives every change but a redraw.
  const uint16_t seg = b.tm.machine().video().segment();
  // Row 11, column 25 is well inside the first list column but beyond short texts such as "E4" or
  // "E13", so the cell is blank in both views.
  const uint16_t mark_at = static_cast<uint16_t>(((kInsideTop + 4 - 1) * 80 + 25 - 1) * 2);
  auto mark = [&] { b.tm.machine().PokeB(seg, mark_at, '#'); };

  b.tm.KeyAt(100 * kMs, keys::End());
  // The order matters: the sample is taken first and the mark set afterwards. Each later sample
  // then tells whether the inside was redrawn since the previous mark, with a blank for yes and
  // '#' for no.
  b.tm.host().At(150 * kMs, [&] { capture(after_end); mark(); });
  b.tm.KeyAt(200 * kMs, keys::Home());
  b.tm.host().At(250 * kMs, [&] { capture(after_home); mark(); });
  b.tm.KeyAt(300 * kMs, keys::Down());
  // Down goes from entry 0 to 1 and Right adds 9, which gives entry 10, still inside the view that
  // starts at 0.
  b.tm.KeyAt(350 * kMs, keys::Right());
  b.tm.host().At(400 * kMs, [&] { capture(after_down); });
  b.tm.KeyAt(450 * kMs, keys::Enter());
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.picked, 1);
  EXPECT_EQ(r.chosen, 10);

  // End: the view starts at entry 9, entry 29 highlighted in list column 3.
  EXPECT_EQ(after_end.row7.substr(Fixture::ListColumn(0) - 1, 3), "E9 ");
  EXPECT_EQ(after_end.row7.substr(Fixture::ListColumn(1) - 1, 3), "E18");
  EXPECT_EQ(after_end.row7.substr(Fixture::ListColumn(2) - 1, 3), "E27");
  // Entry 29 is 3 * 9 + 2, the third row of list column 3. The view has moved on by one list
  // column, so it appears in the third place on the screen.
  EXPECT_EQ(after_end.row9.substr(Fixture::ListColumn(2) - 1, 3), "E29");
  EXPECT_EQ(after_end.highlight, kHighlight);
  EXPECT_EQ(after_end.thumb_column, 62);
  // Home: back to entry 0, redrawn (the mark is gone).
  EXPECT_EQ(after_home.row7.substr(Fixture::ListColumn(0) - 1, 3), "E0 ");
  EXPECT_EQ(after_home.row9.substr(Fixture::ListColumn(2) - 1, 3), "E20");
  EXPECT_EQ(after_home.marker, ' ');
  EXPECT_EQ(after_home.thumb_column, 17);
  // Moves within the view do not redraw the inside.
  EXPECT_EQ(after_down.marker, '#');
  // The thumb follows the list column of the highlighted entry and not the start of the view:
  // entry 10 is in list column 1, so it stands at 17 + 15 = 32 while the view still begins at
  // entry 0.
  EXPECT_EQ(after_down.thumb_column, 32);
}

TEST(PickList, ScrollBarStepAndThumb) {
  // The track is columns 17 to 63, and the step is 46 divided by the number of the last list
  // column, rounded down. With 30 entries that is 46 / 3 = 15, so the thumb ends at 17 + 3 * 15 =
  // 62 and column 63 is not reached.
  const struct {
    int count, start, thumb;
  } cases[] = {
      {1, 0, 17},    // one list column: step 0
      {9, 8, 17},
      {10, 9, 63},   // two list columns: step 46, first and last track cell
      {18, 8, 17},
      {18, 17, 63},
      {30, 9, 32},   // four list columns: step 15
      {30, 29, 62},
  };
  for (const auto& c : cases) {
    Fixture b;
    b.OpenScanWindow();
    b.tm.KeyAt(100 * kMs, keys::Esc());
    const PickResult r = b.Pick(c.start, c.count);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(b.tm.Char(kBottom, kLeft + 1), 27);
    EXPECT_EQ(b.tm.Char(kBottom, kRight - 1), 26);
    EXPECT_EQ(b.tm.Attr(kBottom, kLeft + 1), kHighlight);
    EXPECT_EQ(b.tm.Attr(kBottom, kRight - 1), kHighlight);
    EXPECT_EQ(b.tm.Char(kBottom, kLeft), 254);
    EXPECT_EQ(b.tm.Char(kBottom, kRight), 254);
    // Looks at the whole track, so a thumb left behind at an old place would be found as well as a
    // missing one.
    for (int col = kLeft + 2; col <= kRight - 2; ++col) {
      EXPECT_EQ(b.tm.Char(kBottom, col), col == c.thumb ? 219 : 177) << c.count << "/" << col;
      EXPECT_EQ(b.tm.Attr(kBottom, col), kBarAttr);
    }
  }
}

TEST(PickList, KeysMoveTheHighlightWithoutWrapping) {
  using K = pc::KeyStroke;
  // Left and Right move by a list column of 9, PgUp and PgDn by a view of 27, and the result is
  // held between 0 and 29: 25 + 9 = 34 becomes 29, and 20 - 27 = -7 becomes 0. Enter sets picked
  // to 1 and Esc to 0, but chosen reports the highlighted entry for both.
  const struct Case {
    const char* what;
    int start;
    std::vector<K> keys;
    int chosen;
    int picked;
  } cases[] = {
      {"Up on 0", 0, {keys::Up(), keys::Enter()}, 0, 1},
      {"Down on last", 29, {keys::Down(), keys::Enter()}, 29, 1},
      {"Down", 0, {keys::Down(), keys::Down(), keys::Enter()}, 2, 1},
      {"Right", 0, {keys::Right(), keys::Enter()}, 9, 1},
      {"Left back", 10, {keys::Left(), keys::Enter()}, 1, 1},
      {"Left near start", 3, {keys::Left(), keys::Enter()}, 0, 1},
      {"Right near end", 25, {keys::Right(), keys::Enter()}, 29, 1},
      {"PgDn", 0, {keys::PgDn(), keys::Enter()}, 27, 1},
      {"PgDn near end", 5, {keys::PgDn(), keys::Enter()}, 29, 1},
      {"PgUp", 28, {keys::PgUp(), keys::Enter()}, 1, 1},
      {"PgUp near start", 20, {keys::PgUp(), keys::Enter()}, 0, 1},
      {"Home", 17, {keys::Home(), keys::Enter()}, 0, 1},
      {"End", 0, {keys::End(), keys::Enter()}, 29, 1},
      {"Esc keeps the highlighted entry", 0, {keys::Down(), keys::Down(), keys::Esc()}, 2, 0},
      {"other keys ignored", 4,
       {keys::Char('a'), keys::F(1), keys::Space(), K{0, 0}, keys::CtrlEnter(), keys::Enter()}, 4, 1},
      // Characters 13 and 27 typed with Alt on the numeric pad have no scan
      // code: neither Enter nor Esc.
      {"keys without a scan code ignored", 4, {K{0, 13}, K{0, 27}, keys::Enter()}, 4, 1},
      {"start beyond the last", 40, {keys::Enter()}, 29, 1},
      {"start before the first", -3, {keys::Enter()}, 0, 1},
  };
  for (const Case& c : cases) {
    Fixture b;
    b.OpenScanWindow();
    // Keys are 100 ms apart, and after the loop t is one step past the last of them. That is why
    // the end time is compared with t - 100 ms.
    int64_t t = 100 * kMs;
    for (const K& k : c.keys) {
      b.tm.KeyAt(t, k);
      t += 100 * kMs;
    }
    const PickResult r = b.Pick(c.start, 30);
    ASSERT_TRUE(r.returned) << c.what;
    EXPECT_EQ(r.chosen, c.chosen) << c.what;
    EXPECT_EQ(r.index, c.chosen) << c.what;
    EXPECT_EQ(r.picked, c.picked) << c.what;
    EXPECT_EQ(r.handle, 1) << c.what;
    // The pick ended on the last key, not before.
    EXPECT_EQ(r.ended_at, t - 100 * kMs) << c.what;
  }
}

TEST(PickList, LongEntryIsCutToTheColumnWidth) {
  Fixture b;
  // Twenty letters in a list column of 15 stop at "O". The sixteenth cell belongs to the next list
  // column and must show neither text nor highlight.
  b.entries.Set(0, "ABCDEFGHIJKLMNOPQRST");
  b.entries.Set(1, "");
  b.OpenScanWindow();
  b.tm.KeyAt(100 * kMs, keys::Enter());
  const PickResult r = b.Pick(0, 2);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.picked, 1);
  b.table.HideMousePointer();
  EXPECT_EQ(b.Text(kInsideTop, kInsideLeft, 16), "ABCDEFGHIJKLMNO ");
  EXPECT_EQ(b.Text(kInsideTop + 1, kInsideLeft, 16), std::string(16, ' '));
  EXPECT_EQ(b.tm.Attr(kInsideTop, kInsideLeft + 14), kHighlight);
  EXPECT_EQ(b.tm.Attr(kInsideTop, kInsideLeft + 15), kTextAttr);
}

TEST(PickList, MonochromeHighlightIsBlackOnWhiteInB000) {
  TestMachine::Options o;
  o.monochrome = true;
  Fixture b(o);
  b.OpenScanWindow();
  b.tm.KeyAt(100 * kMs, keys::Down());
  b.tm.KeyAt(200 * kMs, keys::Enter());
  const PickResult r = b.Pick(0, 5);
  ASSERT_TRUE(r.returned);
  b.table.HideMousePointer();
  // The offset counts from 0 while kInsideTop counts from 1, so this is screen row 8, column 16:
  // the first letter of entry 1, not of entry 0.
  EXPECT_EQ(b.tm.machine().PeekB(pc::kMonoSegment, static_cast<uint16_t>(((kInsideTop) * 80 + 15) * 2)),
            'E');
  // The same text attribute gives 113 on a colour screen; here the highlight is 112, which is
  // 0x70.
  EXPECT_EQ(b.tm.Attr(kInsideTop + 1, kInsideLeft), 112);
  EXPECT_EQ(b.tm.Attr(kInsideTop, kInsideLeft), kTextAttr);
  EXPECT_EQ(b.tm.Char(kTop, kLeft), 254);
}

TEST(PickList, MoreThan256EntriesOfferOnlyTheFirst256) {
  Fixture b;
  b.OpenScanWindow();
  b.tm.KeyAt(100 * kMs, keys::End());
  b.tm.KeyAt(200 * kMs, keys::Enter());
  // The fixture has filled 300 entries, so the 255 below comes from the limit and not from a lack
  // of texts.
  const PickResult r = b.Pick(0, 300);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.chosen, 255);
}

TEST(PickList, ZeroEntriesShowAnEmptyWindowThatOnlyEscLeaves) {
  Fixture b;
  b.OpenScanWindow();
  // Enter, Down and the click have no entry to act on. The end time of 300 ms shows that none of
  // them left the pick.
  b.tm.KeyAt(100 * kMs, keys::Enter());
  b.tm.KeyAt(150 * kMs, keys::Down());
  b.ClickAt(200 * kMs, 30, 9);  // a press and release over the inside
  b.tm.KeyAt(300 * kMs, keys::Esc());
  const PickResult r = b.Pick(0, 0);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.ended_at, 300 * kMs);
  EXPECT_EQ(r.picked, 0);
  EXPECT_EQ(r.chosen, 0);
  b.table.HideMousePointer();
  for (int row = kInsideTop; row < kBottom; ++row)
    for (int c = kInsideLeft; c < kRight; ++c) {
      ASSERT_EQ(b.tm.Char(row, c), ' ');
      ASSERT_EQ(b.tm.Attr(row, c), kTextAttr);
    }
  EXPECT_EQ(b.tm.Char(kBottom, 17), 219);
}

TEST(PickList, PickOnAClosedSlotLeavesTheResults) {
  Fixture b;
  b.OpenScanWindow();
  // Slot 2 is valid but closed; 0 and 40 are out of range. No key is queued, so the pick has to
  // return by itself, and it writes nothing but the handle.
  for (int handle : {2, 0, 40}) {
    PickResult r = b.Pick(3, 30, handle);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.handle, -1);
    EXPECT_EQ(r.picked, -5);
    EXPECT_EQ(r.chosen, -5);
    EXPECT_EQ(r.index, 3);
  }
  b.table.CloseListWindow(1);
  const auto before = b.Screen();
  const PickResult r = b.Pick(0, 30, 1);
  EXPECT_EQ(r.handle, -1);
  EXPECT_EQ(b.Screen(), before);
}

TEST(PickList, WorksWithoutAMouseDriver) {
  TestMachine::Options o;
  o.mouse = false;
  Fixture b(o);
  b.OpenScanWindow();
  b.tm.KeyAt(100 * kMs, keys::Right());
  b.tm.KeyAt(200 * kMs, keys::Enter());
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.chosen, 9);
  EXPECT_EQ(b.tm.Attr(kInsideTop, Fixture::ListColumn(1)), kHighlight);
}

// --- The pick with the mouse ---------------------------------------------------

// Entry 10 stands in list column 1, row 1 of the inside.
constexpr int kEntry10Column = kInsideLeft + kColumnWidth + 3;
// Together these are column 34, row 8. List column 1 and row 1 give entry 1 * 9 + 1 = 10.
constexpr int kEntry10Row = kInsideTop + 1;

TEST(PickListMouse, PressAndReleaseOverAnEntryPicksIt) {
  Fixture b;
  b.OpenScanWindow();
  b.ClickAt(100 * kMs, kEntry10Column, kEntry10Row);
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.picked, 1);
  EXPECT_EQ(r.chosen, 10);
  // The press at 100 ms does not end the pick; the release 20 ms later does.
  EXPECT_EQ(r.ended_at, 120 * kMs);
}

TEST(PickListMouse, HighlightFollowsThePointerWhileHeldAndReleaseOutsidePicksNothing) {
  Fixture b;
  b.OpenScanWindow();
  uint8_t on_3 = 0, on_0 = 0;
  b.MouseAt(100 * kMs, kInsideLeft, kInsideTop, true);
  b.MouseAt(150 * kMs, kInsideLeft + 5, kInsideTop + 3, true);
  b.tm.host().At(200 * kMs, [&] {
    // Both samples keep clear of column 21, row 10, where the pointer stands at this time, as it
    // would change the attribute read there.
    on_3 = b.tm.Attr(kInsideTop + 3, kInsideLeft + 14);
    on_0 = b.tm.Attr(kInsideTop, kInsideLeft);
  });
  // Off the window the highlight stays where it was, on entry 3, so Esc still reports 3 although
  // the release picked nothing.
  b.MouseAt(250 * kMs, 5, 20, true);    // dragged off the window
  b.MouseAt(300 * kMs, 5, 20, false);   // and released there
  b.tm.KeyAt(400 * kMs, keys::Esc());
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(on_3, kHighlight);
  EXPECT_EQ(on_0, kTextAttr);
  EXPECT_EQ(r.picked, 0);
  EXPECT_EQ(r.chosen, 3);
  EXPECT_EQ(r.ended_at, 400 * kMs);
}

TEST(PickListMouse, TheBlankStripBesideALongListPicksAndMovesNothing) {
  // Three list columns of 15 leave inside columns 61-64 blank. The button is
  // pressed at one cell and held there, moved (still held) to another and
  // released. The list is longer than the window (beside a short one the
  // strip stands for the last entry, below).
  const struct {
    const char* what;
    int count, start;
    int press_column, press_row, release_column, release_row;
    int chosen;
  } cases[] = {
      {"right of the third list column", 30, 0, 61, kInsideTop + 2, 61, kInsideTop + 2, 0},
      {"last inside column, long list", 100, 0, 64, kInsideTop + 8, 64, kInsideTop + 8, 0},
      {"pressed on entry 3, released on the strip", 30, 0, kInsideLeft + 1, kInsideTop + 3, 62,
       kInsideTop + 3, 3},
  };
  for (const auto& c : cases) {
    Fixture b;
    b.OpenScanWindow();
    std::string in_view;
    b.MouseAt(100 * kMs, c.press_column, c.press_row, true);
    // Reports the same cell with the button still down, so the strip is tried both with a fresh
    // press and with a held one.
    b.MouseAt(150 * kMs, c.press_column, c.press_row, true);
    b.MouseAt(200 * kMs, c.release_column, c.release_row, true);
    b.MouseAt(250 * kMs, c.release_column, c.release_row, true);
    b.MouseAt(300 * kMs, c.release_column, c.release_row, false);
    // Sampled after the release but before Esc, so a view moved by either the press or the release
    // would be seen.
    b.tm.host().At(350 * kMs, [&] { in_view = b.Text(kInsideTop, kInsideLeft, 3); });
    b.tm.KeyAt(400 * kMs, keys::Esc());
    const PickResult r = b.Pick(c.start, c.count);
    ASSERT_TRUE(r.returned) << c.what;
    EXPECT_EQ(r.picked, 0) << c.what;
    EXPECT_EQ(r.chosen, c.chosen) << c.what;
    EXPECT_EQ(r.ended_at, 400 * kMs) << c.what << ": only Esc ended the pick";
    EXPECT_EQ(in_view, "E0 ") << c.what << ": the view did not move";
  }
}

TEST(PickListMouse, ACellBelowTheLastEntryStandsForTheLastEntry) {
  // In a list column in view, a cell past the last entry moves the
  // highlight to the last entry, and the release there picks it; so does
  // the blank strip right of the list columns beside a list the window
  // holds whole.
  const struct {
    const char* what;
    int count, start;
    int press_column, press_row, release_column, release_row;
    int chosen, chosen_column, chosen_row;
    const char* first_in_view;
  } cases[] = {
      {"below the last entry of a short list", 5, 2, kInsideLeft + 3, kInsideTop + 6,
       kInsideLeft + 3, kInsideTop + 6, 4, Fixture::ListColumn(0), kInsideTop + 4, "E0 "},
      {"pressed on entry 1, released below the last", 5, 0, kInsideLeft + 1, kInsideTop + 1,
       kInsideLeft + 1, kInsideTop + 8, 4, Fixture::ListColumn(0), kInsideTop + 4, "E0 "},
      {"a list column with no entry", 12, 0, Fixture::ListColumn(2) + 2, kInsideTop + 4,
       Fixture::ListColumn(2) + 2, kInsideTop + 4, 11, Fixture::ListColumn(1), kInsideTop + 2, "E0 "},
      {"below the last entry, view at the end", 30, 29, Fixture::ListColumn(2) + 1, kInsideTop + 5,
       Fixture::ListColumn(2) + 1, kInsideTop + 5, 29, Fixture::ListColumn(2), kInsideTop + 2, "E9 "},
      {"the strip beside a short list", 5, 2, 62, kInsideTop + 1, 62, kInsideTop + 1, 4, Fixture::ListColumn(0),
       kInsideTop + 4, "E0 "},
      {"the strip beside a list of two list columns", 12, 0, 64, kInsideTop + 8, 64, kInsideTop + 8, 11,
       Fixture::ListColumn(1), kInsideTop + 2, "E0 "},
      {"the strip beside a full window", 27, 0, 61, kInsideTop, 61, kInsideTop, 26, Fixture::ListColumn(2),
       kInsideTop + 8, "E0 "},
  };
  // With 12 entries the last is 11 = 1 * 9 + 2, so a press in the empty list column 2 moves the
  // highlight back to list column 1, row 2. With 27 the last is 26 = 2 * 9 + 8, the bottom of the
  // third list column.
  for (const auto& c : cases) {
    Fixture b;
    b.OpenScanWindow();
    std::string in_view;
    uint8_t highlight_while_held = 0;
    b.MouseAt(100 * kMs, c.press_column, c.press_row, true);
    b.MouseAt(150 * kMs, c.press_column, c.press_row, true);
    b.MouseAt(200 * kMs, c.release_column, c.release_row, true);
    b.tm.host().At(250 * kMs, [&] {
      in_view = b.Text(kInsideTop, kInsideLeft, 3);
      // Reads the last cell of the bar, 14 cells from its start. The pointer is on another cell in
      // each of the cases, so it cannot disturb the result.
      highlight_while_held = b.tm.Attr(c.chosen_row, c.chosen_column + kColumnWidth - 1);
    });
    b.MouseAt(300 * kMs, c.release_column, c.release_row, false);
    // Needed only if the release picks nothing: the pick then ends at 400 ms with picked 0, and
    // the checks fail instead of the run going on to the time limit.
    b.tm.KeyAt(400 * kMs, keys::Esc());
    const PickResult r = b.Pick(c.start, c.count);
    ASSERT_TRUE(r.returned) << c.what;
    EXPECT_EQ(r.picked, 1) << c.what;
    EXPECT_EQ(r.chosen, c.chosen) << c.what;
    EXPECT_EQ(r.ended_at, 300 * kMs) << c.what << ": the release picked";
    EXPECT_EQ(highlight_while_held, kHighlight) << c.what;
    EXPECT_EQ(in_view, c.first_in_view) << c.what << ": the view did not move";
  }
}

TEST(PickListMouse, TopLeftCornerCancelsWithTheHighlightedEntry) {
  Fixture b;
  b.OpenScanWindow();
  b.tm.KeyAt(100 * kMs, keys::Down());
  b.tm.KeyAt(150 * kMs, keys::Down());
  // No release is queued, so the pick has to end on the press alone. The two Down keys have put
  // the highlight on entry 2, which is reported although nothing is picked.
  b.MouseAt(200 * kMs, kLeft, kTop, true);
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.picked, 0);
  EXPECT_EQ(r.chosen, 2);
  EXPECT_EQ(r.ended_at, 200 * kMs);  // on the press, not the release
}

TEST(PickListMouse, ScrollBarArrowsAndTrack) {
  // An arrow moves by a list column of 9, and a click on the track moves by a view of 27 towards
  // the side clicked. From entry 29 the thumb is at column 62, so a click at column 20 gives 29 -
  // 27 = 2. The bottom corners, the side, the top edge and cells outside the window leave the
  // index at 9.
  const struct {
    const char* what;
    int start, column, row, index;
  } cases[] = {
      {"right arrow", 0, kRight - 1, kBottom, 9},
      {"left arrow", 9, kLeft + 1, kBottom, 0},
      {"track right of the thumb", 0, 50, kBottom, 27},
      {"track left of the thumb", 29, 20, kBottom, 2},
      {"bottom-left corner", 9, kLeft, kBottom, 9},
      {"bottom-right corner", 9, kRight, kBottom, 9},
      {"side frame", 9, kRight, 10, 9},
      {"top edge", 9, 30, kTop, 9},
      {"outside the window", 9, 5, 3, 9},
  };
  for (const auto& c : cases) {
    Fixture b;
    b.OpenScanWindow();
    b.ClickAt(100 * kMs, c.column, c.row);
    b.tm.KeyAt(200 * kMs, keys::Enter());
    const PickResult r = b.Pick(c.start, 30);
    ASSERT_TRUE(r.returned) << c.what;
    EXPECT_EQ(r.chosen, c.index) << c.what;
    EXPECT_EQ(r.picked, 1) << c.what;
    EXPECT_EQ(r.ended_at, 200 * kMs) << c.what;  // the release itself picked nothing
  }
}

TEST(PickListMouse, HeldPressOutsideTheListActsOnce) {
  Fixture b;
  b.OpenScanWindow();
  b.MouseAt(100 * kMs, kRight - 1, kBottom, true);   // right arrow, held
  // The first press goes from 0 to 9, this report must add nothing, and the second click gives 18.
  // A press that repeated while held would end beyond that.
  b.MouseAt(150 * kMs, kRight - 1, kBottom, true);   // a report without change
  b.MouseAt(200 * kMs, kRight - 1, kBottom, false);
  b.ClickAt(300 * kMs, kRight - 1, kBottom);         // a second click acts again
  b.tm.KeyAt(400 * kMs, keys::Enter());
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.chosen, 18);
}

TEST(PickListMouse, ThumbDragLandsOnTheListColumnUnderIt) {
  // The list column is the distance of the release from column 17 divided by the step, rounded
  // down, and its first entry becomes the current one. With 30 entries, column 49 gives 32 / 15 =
  // 2 and so entry 18. With 10 entries the step is 46, and only column 63 reaches list column 1.
  const struct {
    const char* what;
    int count, start, release_column, release_row, index;
  } cases[] = {
      {"on the thumb place of list column 2", 30, 0, 47, kBottom, 18},
      {"next to it", 30, 0, 49, kBottom, 18},
      {"on the last track cell", 30, 0, 63, kBottom, 27},
      {"back to the start", 30, 29, 17, kBottom, 0},
      // c = 45 from the left frame column, step 46: list column 0.
      {"two list columns, near the end", 10, 0, 60, kBottom, 0},
      {"two list columns, on the last track cell", 10, 0, 63, kBottom, 9},
      {"two list columns, near the start", 10, 9, 30, kBottom, 0},
      {"on an arrow: stays", 30, 0, kRight - 1, kBottom, 0},
      {"off the bottom line: stays", 30, 9, 40, kBottom - 3, 9},
      {"one list column: stays", 9, 4, 50, kBottom, 4},
  };
  for (const auto& c : cases) {
    Fixture b;
    b.OpenScanWindow();
    const int last_column = (c.count - 1) / 9;
    // A single list column makes last_column 0, which must not be divided by; the thumb then stays
    // at column 17.
    const int step = last_column == 0 ? 0 : 46 / last_column;
    const int thumb = 17 + (c.start / 9) * step;
    uint8_t during = 0;
    // The press has to hit the thumb exactly, since beside it the same press would be a click on
    // the track. For entry 29 of 30 the thumb is at 17 + 3 * 15 = 62.
    b.MouseAt(100 * kMs, thumb, kBottom, true);
    b.MouseAt(150 * kMs, 40, kBottom, true);
    // By 170 ms the pointer has gone on to column 40, so this cell shows the track itself and not
    // the pointer.
    b.tm.host().At(170 * kMs, [&] { during = b.tm.Char(kBottom, thumb); });
    b.MouseAt(200 * kMs, c.release_column, c.release_row, true);
    b.MouseAt(250 * kMs, c.release_column, c.release_row, false);
    b.tm.KeyAt(400 * kMs, keys::Esc());
    const PickResult r = b.Pick(c.start, c.count);
    ASSERT_TRUE(r.returned) << c.what;
    EXPECT_EQ(during, 177) << c.what;  // the thumb is lifted off while dragged
    EXPECT_EQ(r.chosen, c.index) << c.what;
    // The release ended the drag; only Esc ended the pick.
    EXPECT_EQ(r.picked, 0) << c.what;
    EXPECT_EQ(r.ended_at, 400 * kMs) << c.what;
  }
}

TEST(PickListMouse, DriverIsLookedForAgainUntilFound) {
  Fixture b;
  pc::Machine& m = b.tm.machine();
  const pc::InterruptVector driver = m.GetVector(pc::Mouse::kVector);
  // Only the vector by which the driver is found is changed, and before the window is opened. The
  // emulated mouse itself goes on taking the queued reports.
  m.SetVector(pc::Mouse::kVector, pc::InterruptVector{});  // points at an IRET
  b.OpenScanWindow();
  b.ClickAt(100 * kMs, kEntry10Column, kEntry10Row);  // no driver yet: unseen
  b.tm.host().At(200 * kMs, [&] { m.SetVector(pc::Mouse::kVector, driver); });
  // One row below the first click, so entry 11 and the end at 320 ms can only come from this
  // second click.
  b.ClickAt(300 * kMs, kEntry10Column, kEntry10Row + 1);
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.picked, 1);
  EXPECT_EQ(r.chosen, 11);
  EXPECT_EQ(r.ended_at, 320 * kMs);
}

TEST(PickListMouse, CloseHidesThePointerBeforePuttingTheScreenBack) {
  Fixture b;
  const auto before = b.Screen();
  b.OpenScanWindow();
  // Puts the pointer over the inside, at column 20, row 10 counted from 1, undoing the parking
  // done in OpenScanWindow. Without this the pointer would cover no cell of the window and the
  // order of hiding and restoring would not matter.
  b.tm.machine().mouse()->Moved(kInsideLeft + 3, kInsideTop + 2, 0);
  b.tm.KeyAt(100 * kMs, keys::Esc());
  const PickResult r = b.Pick(0, 30);
  ASSERT_TRUE(r.returned);
  EXPECT_TRUE(b.tm.machine().mouse()->pointer_shown());
  b.table.CloseListWindow(1);
  EXPECT_FALSE(b.tm.machine().mouse()->pointer_shown());
  // A mouse driver puts back the cell under the pointer when it hides it. Hidden after the
  // restore, it would leave one cell of the window on the old screen, and this comparison would
  // find it.
  EXPECT_EQ(b.Screen(), before);
}

}  // namespace
