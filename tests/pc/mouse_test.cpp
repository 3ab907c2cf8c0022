/*
 * Drives the mouse driver directly, calling Moved in place of a real mouse, and reads the result
 * back from video memory. The pointer is no separate image but a changed attribute in the cell it
 * covers, so showing, moving and hiding are all checked through attributes. Reset comes first and
 * leaves the pointer hidden. Moved counts cells from 0, while tm.Attr counts rows and columns from
 * 1.
 */
#include "pc/mouse.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

using testsupport::TestMachine;

// Visibility is a counter that stops at its shown value. Reset leaves it one step below, the extra
// Hide makes it two, and so the second Show is the one that brings the pointer back.
TEST(Mouse, ResetReportsButtonsAndLeavesPointerHidden) {
  TestMachine tm;
  pc::Mouse& mouse = *tm.machine().mouse();
  EXPECT_EQ(tm.machine().GetVector(pc::Mouse::kVector).first_code_byte, pc::kShortJumpOpcode);
  EXPECT_EQ(mouse.Reset(), 2);
  EXPECT_FALSE(mouse.pointer_shown());
  // A hide before a show needs two shows to bring the pointer back.
  mouse.Hide();
  mouse.Show();
  EXPECT_FALSE(mouse.pointer_shown());
  mouse.Show();
  EXPECT_TRUE(mouse.pointer_shown());
  // Shows do not stack: one hide is enough.
  mouse.Show();
  mouse.Hide();
  EXPECT_FALSE(mouse.pointer_shown());
}

// Moving restores the old cell before marking the new one. Read gives pixels at 8 to a cell, so
// column 11 and row 3 become 88 and 24.
TEST(Mouse, PointerInvertsItsCellAndPutsItBack) {
  TestMachine tm;
  pc::Mouse& mouse = *tm.machine().mouse();
  mouse.Reset();
  mouse.Moved(10, 3, 0);
  mouse.Show();
  EXPECT_EQ(tm.Attr(4, 11), 0x07 ^ 0x77);
  mouse.Moved(11, 3, pc::Mouse::kLeftButton);
  EXPECT_EQ(tm.Attr(4, 11), 0x07);
  EXPECT_EQ(tm.Attr(4, 12), 0x07 ^ 0x77);
  const pc::MouseState s = mouse.Read();
  EXPECT_EQ(s.x, 88);
  EXPECT_EQ(s.y, 24);
  EXPECT_EQ(s.buttons, pc::Mouse::kLeftButton);
  mouse.Hide();
  EXPECT_EQ(tm.Attr(4, 12), 0x07);
}

// The shown attribute is the cell's, ANDed with 0x77 and XORed with 0x77: 0x9E becomes 0x16, then
// 0x61. The AND loses two bits, so a second XOR could not bring the old attribute back.
TEST(Mouse, PointerDropsIntensityAndBlinkAsTheDefaultTextMasksDo) {
  struct {
    uint8_t attribute, shown;
  } cases[] = {
      {0x07, 0x70},  // light grey on black: black on light grey
      {0x7E, 0x01},  // the menu's bar, yellow on light grey: blue on black
      {0x1F, 0x60},  // white on blue: black on brown
      {0x9E, 0x61},  // blinking yellow on blue: blue on brown, steady
  };
  for (const auto& c : cases) {
    TestMachine tm;
    pc::Mouse& mouse = *tm.machine().mouse();
    // Each cell is two bytes, the character and then its attribute.
    const uint32_t cell = pc::Memory::Linear(tm.machine().video().segment(), 0);
    tm.machine().memory().Store(cell, 'x');
    tm.machine().memory().Store(cell + 1, c.attribute);
    mouse.Reset();
    mouse.Moved(0, 0, 0);
    mouse.Show();
    EXPECT_EQ(tm.Attr(1, 1), c.shown) << std::hex << int(c.attribute);
    EXPECT_EQ(tm.Char(1, 1), 'x');
    mouse.Hide();
    EXPECT_EQ(tm.Attr(1, 1), c.attribute) << std::hex << int(c.attribute);
  }
}

TEST(Mouse, HiddenPointerMovesWithoutDrawingAndPositionIsClamped) {
  TestMachine tm;
  pc::Mouse& mouse = *tm.machine().mouse();
  mouse.Reset();
  mouse.Moved(200, 99, 0);
  // Column 200 and row 99 are held at the last cell, 79 and 24, and the whole bottom row keeps its
  // attribute.
  EXPECT_EQ(mouse.Read().x, 79 * 8);
  EXPECT_EQ(mouse.Read().y, 24 * 8);
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(tm.Attr(25, c), 0x07);
}

// Hide must not blindly put back the attribute the cell had before: the program has written 0x1E
// there since, and that has to stay.
TEST(Mouse, CellWrittenUnderThePointerIsKept) {
  TestMachine tm;
  pc::Mouse& mouse = *tm.machine().mouse();
  mouse.Reset();
  mouse.Moved(0, 0, 0);
  mouse.Show();
  const uint32_t attr = pc::Memory::Linear(tm.machine().video().segment(), 1);
  tm.machine().memory().Store(attr, 0x1E);
  mouse.Hide();
  EXPECT_EQ(tm.Attr(1, 1), 0x1E);
}

TEST(Mouse, MonochromeDrawsAtB000) {
  TestMachine::Options o;
  o.monochrome = true;
  TestMachine tm(o);
  pc::Mouse& mouse = *tm.machine().mouse();
  mouse.Reset();
  mouse.Moved(0, 0, 0);
  mouse.Show();
  // Reads the monochrome segment itself, where offset 1 is the attribute of the top left cell.
  EXPECT_EQ(tm.machine().PeekB(pc::kMonoSegment, 1), 0x07 ^ 0x77);
}

// Without a mouse, mouse() is null and the vector lacks the first byte that the driver's has.
TEST(Mouse, AbsentWhenDisabled) {
  TestMachine::Options o;
  o.mouse = false;
  TestMachine tm(o);
  EXPECT_EQ(tm.machine().mouse(), nullptr);
  EXPECT_NE(tm.machine().GetVector(pc::Mouse::kVector).first_code_byte, pc::kShortJumpOpcode);
}

}  // namespace
