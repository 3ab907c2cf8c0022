/*
 * Runs screen::EditField on a simulated machine and checks the edited text, the exit key's index,
 * the bells and the cursor. Field::Run queues the strokes, a look at the cursor and a final key in
 * that order of time, then starts the field on its own copy of the text and hands everything back
 * in a FieldRun. What was drawn stays in the machine for the tests to read. The parameterised
 * suites cover editing keys, exit keys and cursor shapes; the last builds its own machine, because
 * the display type is part of the case.
 */
#include "screen/edit_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using testsupport::kMs;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

constexpr int kRow = 10, kColumn = 20;
// Exchanging the halves of 0x6F gives 0xF6, and clearing the top bit gives the 0x76 that the cells
// carry.
constexpr uint8_t kAttribute = 0x6F;  // drawn as 0x76
constexpr char kDigits[] = "0123456789.";
// A blank in a picture is a place to type in; another character, such as the colon in "  :  ", is
// a literal that is shown but is not part of the text.
constexpr char kEightPlaces[] = "        ";

// The exit index stays -1 if the field does not return. Esc gives 0 and the other exit keys count
// from 1.
struct FieldRun {
  int exit = -1;
  bool returned = false;
  std::string text;
  int bells = 0;
  // What the operator saw while the field waited for the last key.
  int place_column = 0;  // 1-based cursor column
  pc::CursorState cursor;
};

class Field : public ::testing::Test {
 protected:
  Field() { tm.host().SetTimeLimit(10 * testsupport::kSecond); }
  explicit Field(TestMachine::Options options) : tm(options) {
    tm.host().SetTimeLimit(10 * testsupport::kSecond);
  }

  // Types `strokes`, looks at the cursor, then presses `last` (Enter unless
  // told), which ends the entry if it is an enabled exit key.
  FieldRun Run(std::string text, const std::vector<pc::KeyStroke>& strokes,
               std::string_view picture = kEightPlaces, int exit_count = 1,
               std::string_view allowed = kDigits, pc::KeyStroke last = keys::Enter()) {
    int64_t t = 10 * kMs;
    for (const auto& s : strokes) {
      tm.KeyAt(t, s);
      t += 10 * kMs;
    }
    FieldRun r;
    // The look at the cursor falls 5 ms before the last key, because the field gives the caller's
    // cursor back when it ends. With three strokes at 10, 20 and 30 ms, the look comes at 40 and
    // the last key at 45.
    tm.host().At(t, [&] {
      r.place_column = tm.CursorColumn();
      r.cursor = tm.machine().video().ReadCursor(0);
    });
    tm.KeyAt(t + 5 * kMs, last);
    const auto run = tm.Run([&] {
      // The text is edited in place, and since Run took it by value the caller's string is
      // untouched; the result travels back in r.text.
      r.exit = screen::EditField(tm.machine(), allowed, text, picture, kRow, kColumn, kAttribute,
                                 0, exit_count);
    });
    r.returned = run.returned;
    r.text = text;
    r.bells = tm.host().bells();
    return r;
  }

  TestMachine tm;
};

std::vector<pc::KeyStroke> Repeat(pc::KeyStroke k, int n) { return std::vector<pc::KeyStroke>(static_cast<size_t>(n), k); }
std::vector<pc::KeyStroke> Concat(std::vector<pc::KeyStroke> a, const std::vector<pc::KeyStroke>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The place counts from 0, so in an eight-character text 8 means just after the last character.
struct EditCase {
  const char* name;
  std::string text;
  std::vector<pc::KeyStroke> strokes;
  std::string result;
  int place;  // cursor index while waiting for the last key
  int bells;
};

class EditKeys : public Field, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditKeys, EditsTheText) {
  const EditCase& k = GetParam();
  const FieldRun r = Run(k.text, k.strokes);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.text, k.result);
  EXPECT_EQ(r.place_column, kColumn + k.place);
  EXPECT_EQ(r.bells, k.bells);
  // The screen shows the text as it ends up.
  EXPECT_EQ(tm.Row(kRow).substr(kColumn - 1, 8), k.result);
}

using keys::Char;
// Three steps put the cursor at index 3, on the "2" of "14.20000". Ctrl+End then blanks from index
// 3 on, and Ctrl+Backspace blanks indexes 0 to 3, the character under the cursor included.
const std::vector<pc::KeyStroke> kRight3 = Repeat(keys::Right(), 3);

// In the insert case, Right goes to index 1, then "7" makes "174.2" and "8" makes "1784.2", using
// up two trailing blanks. "14.20000" has no trailing blank to give up, so both inserts there ring.
// Of nine Rights over eight characters, the ninth rings. After the last character a digit rings,
// but Del does nothing and is quiet.
INSTANTIATE_TEST_SUITE_P(
    Table, EditKeys,
    ::testing::Values(
        EditCase{"OverwriteLeavesTheRest", "14.20000", {Char('3'), Char('.'), Char('5')}, "3.520000", 3, 0},
        EditCase{"RightStopsAfterTheLast", "14.20000", Repeat(keys::Right(), 9), "14.20000", 8, 1},
        EditCase{"TypingAfterTheLastRings", "14.20000", Concat(Repeat(keys::Right(), 8), {Char('1'), keys::Del()}), "14.20000", 8, 1},
        EditCase{"LeftAtTheFirstRings", "14.20000", {keys::Left()}, "14.20000", 0, 1},
        EditCase{"EndOnBlanksGoesToTheFirst", kEightPlaces, {keys::End()}, kEightPlaces, 0, 0},
        EditCase{"EndAfterTheLastCharacter", "14.2    ", {keys::End()}, "14.2    ", 4, 0},
        EditCase{"HomeAfterEnd", "14.20000", {keys::End(), keys::Home()}, "14.20000", 0, 0},
        EditCase{"DelPullsTheRestLeft", "14.20000", {keys::Right(), keys::Del()}, "1.20000 ", 1, 0},
        EditCase{"BackspaceDeletesBefore", "14.20000", {keys::Right(), keys::Right(), keys::Backspace()}, "1.20000 ", 1, 0},
        EditCase{"BackspaceAtTheFirstIsQuiet", "14.20000", {keys::Backspace()}, "14.20000", 0, 0},
        EditCase{"CtrlHomeBlanksAll", "14.20000", Concat(kRight3, {keys::CtrlHome()}), kEightPlaces, 0, 0},
        EditCase{"CtrlEndBlanksFromTheCursor", "14.20000", Concat(kRight3, {keys::CtrlEnd()}), "14.     ", 3, 0},
        EditCase{"CtrlBackspaceBlanksToTheCursor", "14.20000", Concat(kRight3, {keys::CtrlBackspace()}), "    0000", 3, 0},
        EditCase{"CtrlBackspaceAfterTheLastBlanksAll", "14.20000", Concat(Repeat(keys::Right(), 8), {keys::CtrlBackspace()}), kEightPlaces, 8, 0},
        EditCase{"InsertPushesRight", "14.2    ", {keys::Right(), keys::Ins(), Char('7'), Char('8')}, "1784.2  ", 3, 0},
        EditCase{"InsertOnAFullTextRings", "14.20000", {keys::Ins(), Char('7'), Char('8')}, "14.20000", 0, 2},
        EditCase{"InsTwiceIsOverwriteAgain", "14.20000", {keys::Ins(), keys::Ins(), Char('7')}, "74.20000", 1, 0},
        EditCase{"CharacterNotAllowedRings", "14.20000", {Char('x'), Char('-')}, "14.20000", 0, 2},
        // Ctrl+B, a character above 126 and an extended key of no use here.
        EditCase{"OtherCodesRing", "14.20000", {pc::KeyStroke{48, 2}, pc::KeyStroke{0, 130}, keys::Extended(115)}, "14.20000", 0, 3},
        EditCase{"BackspaceAfterTheLast", "14.20000", Concat(Repeat(keys::Right(), 8), {keys::Backspace()}), "14.2000 ", 7, 0},
        EditCase{"DisabledExitKeysRing", "14.20000", {keys::Tab(), keys::Up(), keys::F(1), keys::AltF(10)}, "14.20000", 0, 4}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Field, EscKeepsWhatWasTyped) {
  const FieldRun r = Run("14.20000", {Char('7')}, kEightPlaces, 1, kDigits, keys::Esc());
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.exit, 0);
  // Esc changes the return value but does not undo the edit: the "7" typed over the "1" stays.
  EXPECT_EQ(r.text, "74.20000");
}

// The count says how many keys from the front of the exit list are enabled, and the index is the
// key's 1-based place in it.
struct ExitCase {
  int count;
  pc::KeyStroke key;
  int index;  // −1: the key rings the bell and does not end the entry
};

class ExitKeys : public Field, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitKeys, EndOnlyWithAnEnabledKey) {
  const ExitCase& k = GetParam();
  // The key under test, then Esc, which is always enabled.
  const FieldRun r = Run("14.20000", {k.key}, kEightPlaces, k.count, kDigits, keys::Esc());
  ASSERT_TRUE(r.returned);
  // A disabled key leaves the field waiting, so the Esc behind it ends the entry with 0. An
  // enabled key ends it first, and the Esc is not reached.
  if (k.index < 0) {
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.bells, 1);
  } else {
    EXPECT_EQ(r.exit, k.index);
    EXPECT_EQ(r.bells, 0);
  }
  EXPECT_EQ(r.text, "14.20000");
}

// The list has 50 keys, with Alt+F10 last. A count of 49 just leaves it out; 0, a negative count
// or 99 enables the whole list. With 8 enabled, PgDn at index 8 works and the next key rings.
INSTANTIATE_TEST_SUITE_P(
    Counts, ExitKeys,
    ::testing::Values(
        ExitCase{1, keys::Enter(), 1}, ExitCase{1, keys::CtrlEnter(), -1},
        ExitCase{1, keys::Down(), -1}, ExitCase{1, keys::PgDn(), -1},
        ExitCase{8, keys::Enter(), 1}, ExitCase{8, keys::CtrlEnter(), 2},
        ExitCase{8, keys::Tab(), 3}, ExitCase{8, keys::ShiftTab(), 4}, ExitCase{8, keys::Up(), 5},
        ExitCase{8, keys::Down(), 6}, ExitCase{8, keys::PgUp(), 7}, ExitCase{8, keys::PgDn(), 8},
        ExitCase{8, pc::KeyStroke{34, 7}, -1},  // Ctrl+G is index 9
        ExitCase{0, pc::KeyStroke{34, 7}, 9}, ExitCase{0, pc::KeyStroke{30, 1}, 10},
        ExitCase{0, keys::F(1), 11}, ExitCase{0, keys::Extended(93), 30},
        ExitCase{0, keys::Extended(94), 31}, ExitCase{0, keys::AltF(10), 50},
        ExitCase{-3, keys::AltF(10), 50}, ExitCase{50, keys::AltF(10), 50},
        ExitCase{49, keys::AltF(10), -1}, ExitCase{99, keys::AltF(10), 50}));

TEST_F(Field, PictureLiteralsStayAndTheCursorSkipsThem) {
  // "5" and "6" fill the first two places, the cursor steps over the colon, and "7" replaces the
  // "3". That leaves it at picture index 4, on the "4".
  const FieldRun r = Run("1234", {Char('5'), Char('6'), Char('7')}, "  :  ");
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.text, "5674");
  EXPECT_EQ(tm.Row(kRow).substr(kColumn - 1, 5), "56:74");
  EXPECT_EQ(r.place_column, kColumn + 4);
}

TEST_F(Field, FieldIsClearedInTheTurnedRoundAttribute) {
  tm.machine().video().SetCursorPosition(0, 3, 7);
  const FieldRun r = Run("1234", {}, "  :  ");
  ASSERT_TRUE(r.returned);
  // The five picture cells, colon included, take the attribute, while the cells on both sides keep
  // 0x07.
  for (int c = kColumn; c < kColumn + 5; ++c) EXPECT_EQ(tm.Attr(kRow, c), 0x76);
  EXPECT_EQ(tm.Attr(kRow, kColumn + 5), 0x07);
  EXPECT_EQ(tm.Attr(kRow, kColumn - 1), 0x07);
}

TEST_F(Field, NoAllowedCharactersAcceptsNone) {
  const FieldRun r = Run("14.20000", {Char('1'), Char(' ')}, kEightPlaces, 1, "");
  EXPECT_EQ(r.text, "14.20000");
  EXPECT_EQ(r.bells, 2);
}

// The field's shapes while it waits, and the caller's cursor afterwards.
struct ShapeCase {
  bool monochrome;
  uint8_t overwrite_start, overwrite_end, insert_start, insert_end;
};

class CursorShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CursorShapes, ModeShapesAndTheCallersCursorRestored) {
  const ShapeCase& k = GetParam();
  TestMachine::Options options;
  options.monochrome = k.monochrome;
  TestMachine tm(options);
  tm.host().SetTimeLimit(10 * testsupport::kSecond);
  auto& video = tm.machine().video();
  video.SetCursorShape(0x20, 0);  // the caller had the cursor hidden
  video.SetCursorPosition(0, 2, 5);
  std::vector<pc::CursorState> seen;
  // The looks fall between the keys: at 5 ms in overwrite mode, at 15 after Ins, and at 25 after a
  // typed character has redrawn the field.
  auto probe = [&](int64_t t) { tm.host().At(t, [&] { seen.push_back(video.ReadCursor(0)); }); };
  probe(5 * kMs);
  tm.KeyAt(10 * kMs, keys::Ins());
  probe(15 * kMs);
  tm.KeyAt(20 * kMs, keys::Char('1'));  // a redraw in insert mode
  probe(25 * kMs);
  tm.KeyAt(30 * kMs, keys::Enter());
  // The trailing blanks give the insert room; on a full text the "1" would ring and the last look
  // would show no redraw.
  std::string text = "2   ";
  const auto run = tm.Run([&] {
    screen::EditField(tm.machine(), kDigits, text, "    ", kRow, kColumn, kAttribute, 0, 1);
  });
  ASSERT_TRUE(run.returned);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].start, k.overwrite_start);
  EXPECT_EQ(seen[0].end, k.overwrite_end);
  EXPECT_EQ(seen[1].start, k.insert_start);
  EXPECT_EQ(seen[1].end, k.insert_end);
  EXPECT_EQ(seen[2].start, k.insert_start);
  EXPECT_EQ(seen[2].end, k.insert_end);
  // ReadCursor counts from 0 while kRow and kColumn count from 1, so place 1 reads as column 20 -
  // 1 + 1 = 20.
  EXPECT_EQ(seen[2].row, kRow - 1);
  EXPECT_EQ(seen[2].column, kColumn);  // place 1
  EXPECT_EQ(text, "12  ");
  const pc::CursorState after = video.ReadCursor(0);
  EXPECT_EQ(after.start, 0x20);
  EXPECT_EQ(after.end, 0);
  EXPECT_EQ(after.row, 2);
  EXPECT_EQ(after.column, 5);
}

INSTANTIATE_TEST_SUITE_P(Displays, CursorShapes,
                         ::testing::Values(ShapeCase{false, 6, 7, 4, 7},
                                           ShapeCase{true, 11, 12, 9, 12}));

// A text and a picture that disagree: only the places both have are edited,
// and nothing is read or written beyond either.
TEST_F(Field, TextLongerThanThePictureKeepsItsTail) {
  // Ctrl+Home blanks the four places of the picture and leaves "56". After "9", End goes to index
  // 1, behind the last character within the picture and not behind the tail, so "8" lands beside
  // the "9".
  const FieldRun r = Run("123456", {keys::CtrlHome(), Char('9'), keys::End(), Char('8')}, "    ");
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.text, "98  56");
  EXPECT_EQ(r.bells, 0);
  EXPECT_EQ(tm.Row(kRow).substr(kColumn - 1, 5), "98   ");
}

TEST_F(Field, TextShorterThanThePictureStopsAtItsEnd) {
  // Two Rights reach the place after the "2"; the third rings, although the picture has two more
  // places.
  const FieldRun r = Run("12", Repeat(keys::Right(), 3), "    ");
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.text, "12");
  EXPECT_EQ(r.bells, 1);
  EXPECT_EQ(r.place_column, kColumn + 2);
}

}  // namespace
