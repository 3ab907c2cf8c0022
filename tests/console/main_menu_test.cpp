// The main loop: the front-panel items and their frames, Esc, and Quit.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console_session.h"
#include "pc/machine.h"

namespace {

using consoletest::CommandBytes;
using consoletest::Concat;
using consoletest::ConsoleSession;
using testsupport::kMs;
namespace keys = testsupport::keys;

// Drives the console's main menu with scripted keystrokes and checks the bytes sent to the rig and
// the screen left behind. Each test queues its keys in a ConsoleSession, starting with PageOn to
// get past the instructions, and only then calls Run, which plays them. A run that stays in the
// menu must end exhausted, while Quit must end it as exited. The table-driven cases pair keys with
// one expected opcode, which often differs from the item's number: item 5 sends opcode 7.
struct FrontPanelCase {
  const char* name;
  std::vector<pc::KeyStroke> keys;  // in the menu
  uint8_t opcode;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of its raw bytes.
void PrintTo(const FrontPanelCase& c, std::ostream* os) { *os << c.name; }

class FrontPanelItem : public ::testing::TestWithParam<FrontPanelCase> {};

TEST_P(FrontPanelItem, SendsItsFrame) {
  const FrontPanelCase& c = GetParam();
  ConsoleSession s;
  s.PageOn();
  for (const pc::KeyStroke& k : c.keys) s.Key(k);
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.Sent(), CommandBytes(c.opcode));
  // The menu is offered again with the bar on item 1.
  EXPECT_EQ(s.tm.Attr(6, 51), 126);
  EXPECT_EQ(s.tm.Attr(6, 68), 126);
  // Column 52 is read because an item's first character, in column 51, has its own highlight even
  // without the bar.
  for (int row = 7; row <= 21; ++row) EXPECT_EQ(s.tm.Attr(row, 52), 112) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, FrontPanelItem,
    ::testing::Values(
        FrontPanelCase{"Split", {keys::Char('1')}, 1},
        FrontPanelCase{"MrVfo", {keys::Char('2')}, 2},
        FrontPanelCase{"VfoToMemory", {keys::Char('3')}, 3},
        FrontPanelCase{"DialLock", {keys::Char('4')}, 4},
        FrontPanelCase{"Up500kIsOpcode7", {keys::Char('5')}, 7},
        FrontPanelCase{"Down500kIsOpcode8", {keys::Char('6')}, 8},
        FrontPanelCase{"Clarifier", {keys::Char('7')}, 9},
        FrontPanelCase{"SwapVfoMemory", {keys::Char('9')}, 11},
        FrontPanelCase{"MemoryToVfoIsOpcode6", {keys::Char('0')}, 6},
        FrontPanelCase{"VfoABIsOpcode5", {keys::Char('A')}, 5},
        FrontPanelCase{"VfoABLowerCase", {keys::Char('a')}, 5},
        FrontPanelCase{"BarOnItem5ThenEnter",
                       {keys::Down(), keys::Down(), keys::Down(), keys::Down(), keys::Enter()},
                       7}),
    [](const ::testing::TestParamInfo<FrontPanelCase>& row) {
      // GoogleTest builds the test name from this, so each name must be unique and hold only
      // letters, digits or underscores.
      return std::string(row.param.name);
    });

TEST(MainMenu, EscSendsNothingAndTheMenuComesBack) {
  ConsoleSession s;
  s.PageOn();
  s.Key(keys::Down());
  s.Key(keys::Down());
  s.Key(keys::Esc());
  ASSERT_TRUE(s.Run().exhausted);
  EXPECT_EQ(s.Sent(), std::vector<uint8_t>{});
  EXPECT_EQ(s.tm.Attr(6, 51), 126);
  // Two Downs had put the bar on row 6 + 2 = 8, so 112 here shows that it went back to item 1 and
  // did not stay.
  EXPECT_EQ(s.tm.Attr(8, 52), 112);
}

TEST(MainMenu, ItemsOneAfterAnother) {
  ConsoleSession s;
  s.PageOn();
  s.Type("1");
  s.Key(keys::Esc());
  s.Type("5a0");
  ASSERT_TRUE(s.Run().exhausted);
  // Esc adds no bytes between the frames for 1 and 5; the keys 5, a and 0 give opcodes 7, 5 and 6.
  EXPECT_EQ(s.Sent(), Concat({CommandBytes(1), CommandBytes(7), CommandBytes(5), CommandBytes(6)}));
}

TEST(MainMenu, QuitClearsReleasesTheLinkAndEndsWithZero) {
  ConsoleSession s;
  pc::Machine& m = s.tm.machine();
  constexpr uint16_t kIer = 0x3F9, kMcr = 0x3FC, kPicMask = 0x21;
  // The baseline has to be read before Run, since the console changes these registers while it
  // holds the port.
  const uint8_t ier_before = m.In(kIer);
  const uint8_t mcr_before = m.In(kMcr);
  const uint8_t mask_before = m.In(kPicMask);
  const uint8_t vector_code_before = m.GetVector(0x0C).first_code_byte;
  const bool vector_set_before = static_cast<bool>(m.GetVector(0x0C));

  s.PageOn();
  s.Type("1");
  s.Key(keys::Char('q'), 500 * kMs);
  const auto run = s.Run();
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.signal, 0);
  // The split frame went out before the end.
  EXPECT_EQ(s.Sent(), CommandBytes(1));
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(s.tm.Row(row), std::string(80, ' ')) << "row " << row;
    // The step of 79 visits just columns 1 and 80, the two edges of the row.
    for (int column = 1; column <= 80; column += 79)
      EXPECT_EQ(s.tm.Attr(row, column), 7) << "row " << row;
  }
  EXPECT_EQ(s.tm.CursorRow(), 1);
  EXPECT_EQ(s.tm.CursorColumn(), 1);
  // The port as it was found: interrupts off, OUT2 and RTS back (DTR is
  // left on for the rig), the IRQ masked again and the vector given back.
  EXPECT_FALSE(s.state.link.is_open());
  EXPECT_EQ(m.In(kIer), ier_before);
  // Bit 0 is DTR. If the register held 0x00 before, 0x01 is expected; OUT2 left on would give 0x09
  // and fail.
  EXPECT_EQ(m.In(kMcr), mcr_before | 0x01);
  EXPECT_EQ(m.In(kPicMask), mask_before);
  EXPECT_EQ(static_cast<bool>(m.GetVector(0x0C)), vector_set_before);
  EXPECT_EQ(m.GetVector(0x0C).first_code_byte, vector_code_before);
}

}  // namespace
