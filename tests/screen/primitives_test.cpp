/*
 * Exercises the text-mode drawing routines on an emulated PC and judges them by reading video
 * memory back. The fixture fills two pages with a repeating pattern computed from the cell index,
 * and the tests recompute that pattern to tell a written cell from one left alone. Most tests draw
 * once, check the cells inside the target area, then check that the cells outside still hold the
 * pattern. Others cover the ends of video memory and of the save buffer, the timing of interrupts
 * during a frame, and the choice between colour and monochrome memory.
 */
#include "screen/primitives.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.h"

namespace {

using screen::ScreenSave;
using testsupport::kMs;
using testsupport::TestMachine;

// A machine whose page 0 and page 1 are filled with a known pattern, so
// that any cell a routine touches by mistake shows.
class Primitives : public ::testing::Test {
 protected:
  // Characters cycle through 26 letters and attributes through 1 to 7, so a character and
  // attribute pair repeats only after 182 cells. Attributes such as 0x1E or 0x70 never occur in
  // the pattern, so a write using them shows even where the letter happens to match.
  explicit Primitives(TestMachine::Options options = {}) : tm(options), m(tm.machine()) {
    const uint16_t seg = m.video().segment();
    for (int i = 0; i < 2 * pc::kPageBytes / 2; ++i) {
      m.PokeB(seg, static_cast<uint16_t>(i * 2), static_cast<uint8_t>('a' + i % 26));
      m.PokeB(seg, static_cast<uint16_t>(i * 2 + 1), static_cast<uint8_t>(1 + i % 7));
    }
  }

  // The pattern's character and attribute at a 1-based cell of page 0 or 1.
  static uint8_t PatternChar(int row, int column, int page = 0) {
    // A page spans more cells than its 25 rows show, so page 1 continues the count from the page
    // size, not from 2000. With 2048 cells to a page, row 1, column 1 of page 1 is 'u' with
    // attribute 5, while on page 0 it is 'a' with attribute 1.
    const int i = page * pc::kPageBytes / 2 + (row - 1) * 80 + (column - 1);
    return static_cast<uint8_t>('a' + i % 26);
  }
  static uint8_t PatternAttr(int row, int column, int page = 0) {
    const int i = page * pc::kPageBytes / 2 + (row - 1) * 80 + (column - 1);
    return static_cast<uint8_t>(1 + i % 7);
  }
  bool Untouched(int row, int column, int page = 0) const {
    return tm.Char(row, column, page) == PatternChar(row, column, page) &&
           tm.Attr(row, column, page) == PatternAttr(row, column, page);
  }
  // Cells of both pages outside the rectangle keep the pattern.
  bool UntouchedOutside(int top, int left, int bottom, int right, int page) const {
    // Rows and columns count from 1, so a rectangle of all zeros excludes nothing and the call
    // then checks all visible cells of both pages.
    for (int p = 0; p < 2; ++p)
      for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
          const bool inside = p == page && r >= top && r <= bottom && c >= left && c <= right;
          if (!inside && !Untouched(r, c, p)) return false;
        }
    return true;
  }

  // Must stay declared before the reference below, which is initialised from it; members are
  // constructed in declaration order.
  TestMachine tm;
  pc::Machine& m;
};

TEST_F(Primitives, PutTextRunsOnIntoTheNextRow) {
  // Columns 75 to 80 take the first six letters and the other six wrap to column 1 of row 4.
  screen::PutText(m, "ABCDEFGHIJKL", 3, 75, 0x1E, 0);
  EXPECT_EQ(tm.Row(3).substr(74), "ABCDEF");
  EXPECT_EQ(tm.Row(4).substr(0, 6), "GHIJKL");
  for (int c = 75; c <= 80; ++c) EXPECT_EQ(tm.Attr(3, c), 0x1E);
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(tm.Attr(4, c), 0x1E);
  EXPECT_TRUE(Untouched(3, 74));
  EXPECT_TRUE(Untouched(4, 7));
}

TEST_F(Primitives, PutTextOfAnEmptyTextChangesNothing) {
  screen::PutText(m, "", 10, 10, 0x70, 0);
  EXPECT_TRUE(UntouchedOutside(0, 0, 0, 0, 0));
}

TEST_F(Primitives, PutTextOnPageOneLeavesTheShownPageAlone) {
  screen::PutText(m, "hidden", 1, 1, 0x70, 1);
  EXPECT_EQ(tm.Row(1, 1).substr(0, 6), "hidden");
  EXPECT_TRUE(UntouchedOutside(1, 1, 1, 6, 1));
}

TEST_F(Primitives, PutTextStopsAtTheEndOfVideoMemory) {
  // Row 25 of page 7 starts 128 cells before the end of video memory; a
  // text of 200 must stop at the last cell and not write into the memory
  // after it.
  const uint16_t seg = m.video().segment();
  const uint16_t after = 0;  // seg + 0800 : 0000 is the first byte past the end
  // Adding 0x800 to a segment moves 32768 bytes on. The fixture's pattern does not reach that
  // byte, so its value is read first and compared afterwards.
  const uint8_t before = m.PeekB(static_cast<uint16_t>(seg + 0x800), after);
  screen::PutText(m, std::string(200, 'Z'), 25, 1, 0x4F, 7);
  EXPECT_EQ(m.PeekB(seg, pc::kVideoBytes - 2), 'Z');
  EXPECT_EQ(m.PeekB(seg, pc::kVideoBytes - 1), 0x4F);
  EXPECT_EQ(m.PeekB(static_cast<uint16_t>(seg + 0x800), after), before);
}

TEST_F(Primitives, ShadeRectClearsTheLowBitsAndKeepsCharacters) {
  screen::ShadeRect(m, 5, 10, 7, 20, 0x1F, 0);
  for (int r = 5; r <= 7; ++r)
    for (int c = 10; c <= 20; ++c) {
      // 0x1F with its low three bits cleared is 0x18. The result follows the attribute passed in,
      // not the cell's old one, which lay between 1 and 7.
      EXPECT_EQ(tm.Attr(r, c), 0x18);
      EXPECT_EQ(tm.Char(r, c), PatternChar(r, c));
    }
  EXPECT_TRUE(UntouchedOutside(5, 10, 7, 20, 0));
}

struct FrameCase {
  int style;
  std::string top, middle, bottom;  // the three kinds of rows, left to right
};

class FrameStyles : public Primitives, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameStyles, DrawsCornersEdgesAndABlankInside) {
  const FrameCase& k = GetParam();
  screen::DrawFrame(m, 5, 10, 8, 14, k.style, 0x70, 0);
  // Row strings count from 0, so position 9 is column 10 and five characters reach column 14.
  EXPECT_EQ(tm.Row(5).substr(9, 5), k.top);
  EXPECT_EQ(tm.Row(6).substr(9, 5), k.middle);
  EXPECT_EQ(tm.Row(7).substr(9, 5), k.middle);
  EXPECT_EQ(tm.Row(8).substr(9, 5), k.bottom);
  for (int r = 5; r <= 8; ++r)
    for (int c = 10; c <= 14; ++c) EXPECT_EQ(tm.Attr(r, c), 0x70);
  EXPECT_TRUE(UntouchedOutside(5, 10, 8, 14, 0));
}

// Takes ints because the line-drawing codes lie above 127, where a braced list of char would be a
// narrowing error if char is signed.
std::string Codes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

// Styles 1 to 4 pair single or double horizontals with single or double verticals. Styles 0, 7 and
// -1 give a blank box: the area is still cleared and coloured, but no border appears.
INSTANTIATE_TEST_SUITE_P(
    AllStyles, FrameStyles,
    ::testing::Values(
        FrameCase{0, "     ", "     ", "     "},
        FrameCase{1, Codes({218, 196, 196, 196, 191}), Codes({179, 32, 32, 32, 179}),
                  Codes({192, 196, 196, 196, 217})},
        FrameCase{2, Codes({201, 205, 205, 205, 187}), Codes({186, 32, 32, 32, 186}),
                  Codes({200, 205, 205, 205, 188})},
        FrameCase{3, Codes({214, 196, 196, 196, 183}), Codes({186, 32, 32, 32, 186}),
                  Codes({211, 196, 196, 196, 189})},
        FrameCase{4, Codes({213, 205, 205, 205, 184}), Codes({179, 32, 32, 32, 179}),
                  Codes({212, 205, 205, 205, 190})},
        FrameCase{7, "     ", "     ", "     "},
        FrameCase{-1, "     ", "     ", "     "}));

TEST_F(Primitives, NarrowestFrameHasOneInsideRowAndNoInsideColumns) {
  screen::DrawFrame(m, 5, 10, 7, 11, 1, 0x1F, 1);
  EXPECT_EQ(tm.Row(5, 1).substr(9, 2), Codes({218, 191}));
  EXPECT_EQ(tm.Row(6, 1).substr(9, 2), Codes({179, 179}));
  EXPECT_EQ(tm.Row(7, 1).substr(9, 2), Codes({192, 217}));
  EXPECT_TRUE(UntouchedOutside(5, 10, 7, 11, 1));
}

// The frame goes in with the display off and interrupts held: a timer tick
// that falls due meanwhile is taken only when the whole window is there,
// and the display is on again once the frame is done.
TEST_F(Primitives, DrawFrameHoldsInterruptsAndBlanksTheDisplay) {
  int ticks = 0;
  bool frame_complete_at_tick = false;
  bool display_on_at_tick = true;
  m.SetVector(0x08, pc::InterruptVector{[&] {
                // Only the first tick is recorded, since a later one could arrive after the
                // display is back on and overwrite the result.
                if (++ticks == 1) {
                  frame_complete_at_tick = tm.Char(20, 70) == 217 && tm.Char(10, 10) == 218;
                  display_on_at_tick = m.video().display_enabled();
                }
                // Without this end-of-interrupt the controller would keep the timer request in
                // service and hold back further ticks.
                m.Out(pc::Pic8259::kCommandPort, pc::Pic8259::kNonSpecificEoi);
              },
                                        pc::kIretOpcode});
  // Interrupts are off before the wait, so the due tick stays pending until the drawing routine
  // enables them. The checks below also fix its exit order: interrupts come on while the display
  // is still blank, and they end up on although the caller had them off.
  m.Cli();
  tm.host().WaitUntil(tm.host().Now() + 100 * kMs);  // a tick or more now due
  EXPECT_EQ(ticks, 0);
  screen::DrawFrame(m, 10, 10, 20, 70, 1, 0x70, 0);
  EXPECT_GE(ticks, 1);
  EXPECT_TRUE(frame_complete_at_tick);
  EXPECT_FALSE(display_on_at_tick);
  EXPECT_TRUE(m.video().display_enabled());
  EXPECT_TRUE(m.interrupt_flag());
}

TEST_F(Primitives, SaveThenRestoreGivesTheCellsBack) {
  ScreenSave save(301);
  screen::SaveRect(m, 4, 20, 8, 40, 0, save);  // 5 x 21 = 105 cells
  // Each entry holds the character in its low byte and the attribute in its high byte. Cell (4,
  // 20) has index 259, giving 'z' and 1, so the entry is 0x017A.
  EXPECT_EQ(save[0], PatternChar(4, 20) | PatternAttr(4, 20) << 8);
  // Entries run row by row: four full rows of 21 plus 20 make the last index 104. The next entry
  // must still be zero, which shows the save stopped there.
  EXPECT_EQ(save[104], PatternChar(8, 40) | PatternAttr(8, 40) << 8);
  EXPECT_EQ(save[105], 0);
  screen::DrawFrame(m, 4, 20, 8, 40, 2, 0x70, 0);
  screen::RestoreRect(m, 4, 20, 8, 40, 0, save);
  EXPECT_TRUE(UntouchedOutside(0, 0, 0, 0, 0));
}

// The start-up copy: 24 rows saved, 25 restored, the 25th from the
// buffer's zero tail.
TEST_F(Primitives, RestoreTakesTheBufferInOrderWhateverTheBounds) {
  ScreenSave save(2001);
  screen::SaveRect(m, 1, 1, 24, 80, 1, save);
  // Saving fills 24 x 80 = 1920 entries, but this reads 2000, so row 25 comes from entries 1920 to
  // 1999, which are still zero.
  screen::RestoreRect(m, 1, 1, 25, 80, 0, save);
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(tm.Char(r, c), PatternChar(r, c, 1));
      ASSERT_EQ(tm.Attr(r, c), PatternAttr(r, c, 1));
    }
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(tm.Char(25, c), 0);
    EXPECT_EQ(tm.Attr(25, c), 0);
  }
}

TEST_F(Primitives, BufferTooSmallStopsTheCopyAtItsEnd) {
  ScreenSave save(10);
  // The rectangle has 160 cells but the buffer only ten entries, so both copies must end after
  // column 10 of their first row.
  screen::SaveRect(m, 1, 1, 2, 80, 0, save);
  EXPECT_EQ(save[9], PatternChar(1, 10) | PatternAttr(1, 10) << 8);
  screen::RestoreRect(m, 3, 1, 4, 80, 0, save);
  EXPECT_EQ(tm.Char(3, 10), PatternChar(1, 10));
  EXPECT_TRUE(Untouched(3, 11));
}

// The segment comes from the equipment word on every call.
TEST_F(Primitives, EquipmentWordChoosesTheSegment) {
  const uint16_t equipment = m.PeekW(pc::bda::kSegment, pc::bda::kEquipment);
  // Both calls run in one test so that a segment remembered from the first would make the second
  // write to the wrong memory.
  m.PokeW(pc::bda::kSegment, pc::bda::kEquipment,
          static_cast<uint16_t>(equipment | pc::kEquipmentMono80));
  screen::PutText(m, "M", 1, 1, 0x07, 0);
  EXPECT_EQ(m.PeekB(pc::kMonoSegment, 0), 'M');
  EXPECT_TRUE(Untouched(1, 1));
  m.PokeW(pc::bda::kSegment, pc::bda::kEquipment, equipment);
  screen::PutText(m, "C", 1, 1, 0x07, 0);
  EXPECT_EQ(tm.Char(1, 1), 'C');
}

TEST(PrimitivesMono, MonochromeMachineDrawsAtB000) {
  TestMachine::Options options;
  options.monochrome = true;
  TestMachine tm(options);
  screen::PutText(tm.machine(), "mono", 2, 3, 0x0F, 0);
  screen::DrawFrame(tm.machine(), 4, 1, 6, 3, 2, 0x07, 0);
  // Row 2, column 3 is 80 + 2 cells in, at two bytes a cell: offset 164.
  EXPECT_EQ(tm.machine().PeekB(pc::kMonoSegment, (80 + 2) * 2), 'm');
  EXPECT_EQ(tm.Row(2).substr(2, 4), "mono");
  EXPECT_EQ(tm.Char(4, 1), 201);
  EXPECT_TRUE(tm.machine().video().display_enabled());
}

}  // namespace
