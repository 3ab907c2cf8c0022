/*
 * Runs screen::BarMenu on an emulated text-mode machine and checks the chosen number, the bell
 * count and the attributes left on the screen. Run queues the key strokes ahead of time and then
 * calls the menu inside tm.Run, so a menu still waiting after the last key shows up as a run that
 * did not return. The screen is read from the same machine once the run has ended. Two
 * parameterised suites hold the key table and the cases in which hot keys are off.
 */
#include "screen/bar_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

// These must differ from each other and from the screen's 0x07, because the tests tell the bar, a
// hot key and plain text apart by attribute alone.
constexpr uint8_t kNormal = 112, kHot = 127, kBar = 126;
// The main menu's place: 0-based row 5, column 50.
constexpr int kTopRow = 5, kLeftColumn = 50;

const std::vector<std::string> kMainMenu = {
    "1 - Split         ", "2 - MR/VFO        ", "3 - V=>M          ", "4 - Dial Lock     ",
    "5 - +500 khz up   ", "6 - -500 khz up   ", "7 - Clarifier     ", "8 - Frequency     ",
    "9 - V=>/<=M       ", "0 - M=>V          ", "A - A/B VFO       ", "S - Scan          ",
    "] - Load M        ", "[ - Scan M        ", "H - Help          ", "Q - Quit          ",
};

// The list gets 4 slots more than there are texts, and set_count says how many are filled: two
// texts give 6 slots and a count of 2.
pc::StringList MakeList(const std::vector<std::string>& texts) {
  pc::StringList list(static_cast<int>(texts.size()) + 4);
  for (size_t i = 0; i < texts.size(); ++i) list.Set(static_cast<int>(i), texts[i]);
  list.set_count(static_cast<int>(texts.size()));
  return list;
}

struct MenuRun {
  // Starts at -1 because 0 is a real answer, given for Esc and for a menu without items.
  int result = -1;
  bool returned = false;
  int bells = 0;
};

class Menu : public ::testing::Test {
 protected:
  Menu() { tm.host().SetTimeLimit(10 * testsupport::kSecond); }

  MenuRun Run(const std::vector<pc::KeyStroke>& strokes, const pc::StringList& items, int count,
              uint8_t hot = kHot, uint8_t bar = kBar, int top_row = kTopRow) {
    // Strokes fall at 10, 20, 30 ms and so on. They are queued before tm.Run, which comes back
    // only when the menu has ended or the run is stopped.
    int64_t t = 10 * kMs;
    for (const auto& s : strokes) {
      tm.KeyAt(t, s);
      t += 10 * kMs;
    }
    MenuRun r;
    const auto run = tm.Run([&] {
      r.result = screen::BarMenu(tm.machine(), count, items, top_row, kLeftColumn, kNormal, hot,
                                 bar, 0);
    });
    r.returned = run.returned;
    r.bells = tm.host().bells();
    return r;
  }
  MenuRun RunMain(const std::vector<pc::KeyStroke>& strokes) {
    return Run(strokes, main_, 16);
  }

  // Attribute of a 1-based item's first and second character.
  uint8_t FirstAttr(int item) const { return tm.Attr(kTopRow + item, kLeftColumn + 1); }
  // The second character shows the normal attribute, since the hot attribute covers the first
  // character alone.
  uint8_t RestAttr(int item) const { return tm.Attr(kTopRow + item, kLeftColumn + 2); }
  // The items drawn as a bar (1-based).
  std::vector<int> BarItems(int count) const {
    // Knows the bar by kBar only, so a test that passes another bar attribute has to read the
    // cells itself.
    std::vector<int> bars;
    for (int i = 1; i <= count; ++i)
      if (FirstAttr(i) == kBar) bars.push_back(i);
    return bars;
  }

  TestMachine tm;
  pc::StringList main_ = MakeList(kMainMenu);
};

TEST_F(Menu, DrawsEveryItemWithItsHotKeyAndTheBarOnTheFirst) {
  const MenuRun r = RunMain({});  // no key: the run ends waiting for one
  EXPECT_FALSE(r.returned);
  for (int i = 1; i <= 16; ++i) {
    EXPECT_EQ(tm.Row(kTopRow + i).substr(kLeftColumn, 18), kMainMenu[static_cast<size_t>(i - 1)]);
    if (i > 1) {
      EXPECT_EQ(FirstAttr(i), kHot) << i;
      EXPECT_EQ(RestAttr(i), kNormal) << i;
    }
  }
  EXPECT_EQ(BarItems(16), std::vector<int>({1}));
  EXPECT_EQ(tm.Attr(kTopRow + 1, kLeftColumn + 19), 0x07);  // nothing after the text
}

struct KeyCase {
  const char* name;
  std::vector<pc::KeyStroke> strokes;
  int result;
  int bells;
};

class MenuKeys : public Menu, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MenuKeys, ChoosesTheExpectedItem) {
  const KeyCase& k = GetParam();
  const MenuRun r = RunMain(k.strokes);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.result, k.result);
  EXPECT_EQ(r.bells, k.bells);
  // A choice is left highlighted; Esc leaves no bar at all.
  const std::vector<int> expected =
      k.result == 0 ? std::vector<int>{} : std::vector<int>{k.result};
  EXPECT_EQ(BarItems(16), expected);
}

using keys::Char;
// '{' and '}' differ from '[' and ']' by 0x20 alone, just as a small letter does from its capital,
// and choose the same items. A move that is not possible rings the bell: End, End, Enter rings
// once, at the second End.
INSTANTIATE_TEST_SUITE_P(
    MainMenu, MenuKeys,
    ::testing::Values(
        KeyCase{"Enter", {keys::Enter()}, 1, 0},
        KeyCase{"DownDownEnter", {keys::Down(), keys::Down(), keys::Enter()}, 3, 0},
        KeyCase{"Five", {Char('5')}, 5, 0},
        KeyCase{"Zero", {Char('0')}, 10, 0},
        KeyCase{"LowerA", {Char('a')}, 11, 0},
        KeyCase{"UpperA", {Char('A')}, 11, 0},
        KeyCase{"CloseBracket", {Char(']')}, 13, 0},
        KeyCase{"CloseBrace", {Char('}')}, 13, 0},
        KeyCase{"OpenBracket", {Char('[')}, 14, 0},
        KeyCase{"OpenBrace", {Char('{')}, 14, 0},
        KeyCase{"LowerQ", {Char('q')}, 16, 0},
        KeyCase{"UnknownLetterKeepsTheBar", {keys::Down(), Char('z'), keys::Enter()}, 2, 1},
        KeyCase{"Esc", {keys::Down(), keys::Esc()}, 0, 0},
        KeyCase{"UpAtFirst", {keys::Up(), keys::Enter()}, 1, 1},
        KeyCase{"HomeAtFirst", {keys::Home(), keys::Enter()}, 1, 1},
        KeyCase{"End", {keys::End(), keys::Enter()}, 16, 0},
        KeyCase{"DownAtLast", {keys::End(), keys::Down(), keys::Enter()}, 16, 1},
        KeyCase{"EndAtLast", {keys::End(), keys::End(), keys::Enter()}, 16, 1},
        KeyCase{"EndUpHome", {keys::End(), keys::Up(), keys::Home(), keys::Enter()}, 1, 0},
        // An extended key counts as the character 256 minus its scan code:
        // F10 (scan 68) is 188, which is no item's first character.
        KeyCase{"FunctionKey", {keys::F(10), keys::Enter()}, 1, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Menu, ExtendedKeyMatchesByItsLowByte) {
  // Scan code 0x9F stands for 256 − 0x9F = 0x61, "a".
  const MenuRun r = RunMain({keys::Extended(0x9F)});
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.result, 11);
}

TEST_F(Menu, SameFirstCharacterPicksTheFirstItem) {
  const pc::StringList items = MakeList({"Alpha", "Bravo", "alpha two"});
  const MenuRun r = Run({Char('A')}, items, 3);
  EXPECT_EQ(r.result, 1);
}

struct HotOffCase {
  const char* name;
  std::vector<std::string> items;
  uint8_t hot;
};

class HotKeysOff : public Menu, public ::testing::WithParamInterface<HotOffCase> {};

TEST_P(HotKeysOff, EveryOtherKeyRingsTheBell) {
  const HotOffCase& k = GetParam();
  const pc::StringList items = MakeList(k.items);
  const int count = static_cast<int>(k.items.size());
  // With hot keys on, 'b' would choose item 1 at once. With them off, 'b' and '1' ring once each,
  // Down moves the bar to item 2 and Enter returns it.
  const MenuRun r = Run({Char('b'), Char('1'), keys::Down(), keys::Enter()}, items, count, k.hot,
                        kBar, 0);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.result, 2);
  EXPECT_EQ(r.bells, 2);
  // No first character is set off.
  EXPECT_EQ(tm.Attr(1, kLeftColumn + 1), kNormal);
}

std::vector<std::string> Numbered(int n) {
  std::vector<std::string> v;
  // Appended, not "text" + a temporary: GCC 12 warns falsely there (-Wrestrict).
  for (int i = 1; i <= n; ++i) v.push_back(std::string("b").append(std::to_string(i)));
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotKeysOff,
    ::testing::Values(HotOffCase{"HotAttributeZero", Numbered(5), 0},
                      HotOffCase{"TwentySixItems", Numbered(26), kHot},
                      HotOffCase{"AnEmptyItem", {"b1", "b2", "", "b4"}, kHot}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Menu, BarOnBlackIsTurnedRound) {
  const MenuRun r = Run({Char('4')}, main_, 16, kHot, 0x0E);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.result, 4);
  // Exchanging the halves of 0x0E gives 0xE0; the expected 0x60 also has the top bit clear, the
  // one that can mean blinking.
  EXPECT_EQ(FirstAttr(4), 0x60);
  EXPECT_EQ(RestAttr(4), 0x60);
}

TEST_F(Menu, NoItemsReturnsAtOnce) {
  // No key is queued, so the menu has to return without waiting for one.
  const MenuRun r = Run({}, main_, 0);
  EXPECT_TRUE(r.returned);
  EXPECT_EQ(r.result, 0);
}

TEST_F(Menu, CountBeyondTheListIsSafe) {
  // More items than the list has slots: the missing ones are empty.
  const pc::StringList items = MakeList({"one", "two"});
  // The list has 6 slots, 2 texts and 4 spare, so End has to reach item 10 although no slot stands
  // behind it.
  const MenuRun r = Run({keys::End(), keys::Enter()}, items, 10, kHot, kBar, 0);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.result, 10);
}

}  // namespace
