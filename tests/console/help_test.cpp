// The help text: reading FTHELP.TXT, its fatal reports, and the viewer with
// the main screen put back afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/features.h"
#include "console/main_screens.h"
#include "console_session.h"
#include "pc/machine.h"
#include "screen/primitives.h"

namespace {

using consoletest::ConsoleSession;
using consoletest::HelpText;
using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

std::vector<std::string> HelpLines(const console::ConsoleState& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < state.help_lines.count(); ++i) lines.push_back(state.help_lines[i]);
  return lines;
}

struct LoadCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadHelpFile : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadHelpFile, ReadsItsLines) {
  const LoadCase& c = GetParam();
  TestMachine tm;
  console::ConsoleState state(tm.machine());
  tm.WriteFile("fthelp.txt", c.contents);  // DOS names ignore the case
  ASSERT_TRUE(tm.Run([&] { console::LoadHelp(state); }).returned);
  EXPECT_EQ(HelpLines(state), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, LoadHelpFile,
    ::testing::Values(
        LoadCase{"CrLf", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
        LoadCase{"CrOnlyLastLineWithoutEnd", "one\rtwo\rthree", {"one", "two", "three"}},
        LoadCase{"LfOnly", "one\ntwo\nthree\n", {"one", "two", "three"}},
        LoadCase{"CtrlZEndsTheFile", "one\r\ntwo\r\n\x1Alost\r\n", {"one", "two"}},
        LoadCase{"KeptAsWritten", "  indented\r\n\r\n\ttab \r\nlast", {"  indented", "", "\ttab ", "last"}},
        LoadCase{"OneLine", "only", {"only"}}),
    [](const ::testing::TestParamInfo<LoadCase>& row) { return std::string(row.param.name); });

TEST(LoadHelp, StopsAtTheListsLastSlot) {
  TestMachine tm;
  console::ConsoleState state(tm.machine());
  tm.WriteFile("FTHELP.TXT", HelpText(460));
  ASSERT_TRUE(tm.Run([&] { console::LoadHelp(state); }).returned);
  ASSERT_EQ(state.help_lines.count(), 451);
  EXPECT_EQ(state.help_lines[0], "Help line 1");
  EXPECT_EQ(state.help_lines[450], "Help line 451");
}

TEST(LoadHelp, LinesWiderThanTheScreenAreCut) {
  TestMachine tm;
  console::ConsoleState state(tm.machine());
  const std::string wide(100, 'w');
  tm.WriteFile("FTHELP.TXT", "short\r\n" + wide + "\r\n" + std::string(80, 'x') + "\r\n");
  ASSERT_TRUE(tm.Run([&] { console::LoadHelp(state); }).returned);
  EXPECT_EQ(HelpLines(state),
            (std::vector<std::string>{"short", std::string(80, 'w'), std::string(80, 'x')}));
}

// The help file that ships with the program: CR LF line ends, plain ASCII,
// lines that fit the viewer, and more than one page of them.
TEST(LoadHelp, TheShippedHelpFile) {
  const std::filesystem::path shipped =
      std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "examples" / "FTHELP.TXT";
  ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
  TestMachine tm;
  tm.CopyFrom(shipped.parent_path());
  console::ConsoleState state(tm.machine());
  ASSERT_TRUE(tm.Run([&] { console::LoadHelp(state); }).returned);
  const std::vector<std::string> lines = HelpLines(state);
  EXPECT_GT(lines.size(), 21u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 78u) << "line " << i + 1;
    for (char c : lines[i]) EXPECT_TRUE(c >= ' ' && c <= '~') << "line " << i + 1;
  }
  // The channel-line example sits under its column ruler: the point in
  // column 18.
  size_t ruler = 0;
  while (ruler < lines.size() && lines[ruler].find("1234567890123456789") == std::string::npos) ++ruler;
  ASSERT_LT(ruler + 1, lines.size());
  const size_t column1 = lines[ruler].find('1');
  const std::string example = lines[ruler + 1].substr(column1);
  EXPECT_EQ(example.substr(0, 8), "01420000");
  EXPECT_EQ(example.substr(15, 8), "14.20000");
}

struct FatalCase {
  const char* name;
  std::optional<std::string> contents;  // nothing: no help file at all
  const char* report;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class HelpFileFatal : public ::testing::TestWithParam<FatalCase> {};

// The console stops at start with the report, waits for a key and ends
// with status 1, the link given back on the way out.
TEST_P(HelpFileFatal, ReportsAndEnds) {
  const FatalCase& c = GetParam();
  ConsoleSession s;
  s.tm.RemoveFile("FTHELP.TXT");
  if (c.contents) s.tm.WriteFile("FTHELP.TXT", *c.contents);
  bool waiting_for_key = false;
  s.tm.host().At(900 * kMs, [&] { waiting_for_key = s.state.link.is_open(); });
  s.time = kSecond;
  s.tm.KeyAt(s.time, keys::Char('x'));
  const auto run = s.Run();
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(waiting_for_key);
  const std::string report = std::string(c.report) + " in LoadHelp FTHELP.TXT";
  EXPECT_EQ(s.tm.Row(2).substr(0, report.size()), report);
  EXPECT_EQ(s.tm.Row(3).substr(0, 31), "Hit any key to return to system");
  // Nothing of the instructions ever reached the display.
  EXPECT_EQ(s.tm.Row(7), std::string(80, ' '));
  EXPECT_FALSE(s.state.link.is_open());
  EXPECT_EQ(s.tm.machine().In(0x3F9), 0);  // the port's interrupts off again
}

INSTANTIATE_TEST_SUITE_P(
    Reports, HelpFileFatal,
    ::testing::Values(FatalCase{"Missing", std::nullopt, "File not found"},
                      FatalCase{"Empty", std::string(), "Input past end of file"},
                      FatalCase{"CtrlZFirst", std::string("\x1A" "after\r\n"),
                                "Input past end of file"}),
    [](const ::testing::TestParamInfo<FatalCase>& row) { return std::string(row.param.name); });

// The viewer over 40 lines, on a main screen that fine tuning had written on.
class HelpViewer : public ::testing::Test {
 protected:
  HelpViewer() : state(tm.machine()) {
    pc::Machine& m = tm.machine();
    console::FillMainMenu(state.main_menu);
    state.drawing_page = 1;
    console::DrawMainScreen(state);
    screen::SaveRect(m, 1, 1, 25, 80, 1, state.main_screen_save);
    state.drawing_page = 0;
    screen::RestoreRect(m, 1, 1, 24, 80, 0, state.main_screen_save);
    screen::PutText(m, " 14.20001", 4, 29, 112, 0);
    tm.WriteFile("FTHELP.TXT", HelpText(40));
    tm.Run([&] { console::LoadHelp(state); });
  }

  std::vector<std::string> Snapshot() {
    std::vector<std::string> rows;
    for (int row = 1; row <= 25; ++row) rows.push_back(tm.Row(row));
    return rows;
  }

  TestMachine tm;
  console::ConsoleState state;
};

TEST_F(HelpViewer, PagesAndPutsTheMainScreenBack) {
  std::vector<std::string> first, second;
  uint8_t first_row1_attr = 0, first_bar_attr = 0;
  tm.host().At(1 * kSecond, [&] {
    first = Snapshot();
    first_row1_attr = tm.Attr(1, 40);
    first_bar_attr = tm.Attr(2, 35);
  });
  tm.KeyAt(2 * kSecond, keys::PgDn());
  tm.host().At(2500 * kMs, [&] { second = Snapshot(); });
  tm.KeyAt(3 * kSecond, keys::Esc());
  tm.host().SetTimeLimit(10 * kSecond);
  ASSERT_TRUE(tm.Run([&] { console::ShowHelp(state); }).returned);

  // Centred by the longest line, "Help line 40": from column 35.
  ASSERT_EQ(first.size(), 25u);
  EXPECT_EQ(first[0], std::string(80, ' '));
  EXPECT_EQ(first_row1_attr, 7);
  EXPECT_EQ(first[1].substr(34, 12), "Help line 1 ");
  EXPECT_EQ(first_bar_attr, 126);
  EXPECT_EQ(first[21].substr(34, 12), "Help line 21");
  EXPECT_EQ(first[22], std::string(80, ' '));
  EXPECT_EQ(first[24].substr(46, 4), "PgDn");
  // PgDn: the last 21 lines.
  ASSERT_EQ(second.size(), 25u);
  EXPECT_EQ(second[1].substr(34, 12), "Help line 20");
  EXPECT_EQ(second[21].substr(34, 12), "Help line 40");
  EXPECT_EQ(second[24].substr(46, 4), "    ");

  // All 25 rows exactly as saved at start: the tuned frequency is gone.
  const uint8_t* page = tm.machine().video().PageData(0);
  for (int i = 0; i < 2000; ++i) {
    const auto cell = static_cast<uint16_t>(page[2 * i] | (page[2 * i + 1] << 8));
    ASSERT_EQ(cell, state.main_screen_save[i]) << "cell " << i;
  }
  EXPECT_EQ(tm.Row(4).substr(28, 13), " 14.22000 Mhz");
}

// A short help file of lines that all have text: typing a line's first
// letter, in either case, ends the help as Esc does. A longer file has no
// such keys and the letter only rings.
TEST(Help, ALinesFirstLetterEndsAShortHelp) {
  std::string thirty_six;
  for (int i = 0; i < 36; ++i) thirty_six += (i == 20 ? "Quit the help" : "Help line") + std::string("\r\n");
  struct {
    std::string text;
    pc::KeyStroke key;
    bool ends;
  } cases[] = {
      {thirty_six, keys::Char('q'), true},
      {thirty_six, keys::Char('Q'), true},
      {thirty_six, keys::Char('x'), false},
      {thirty_six + "Help line\r\n", keys::Char('q'), false},  // 37 lines
      {"Quit\r\n\r\nHelp\r\n", keys::Char('q'), false},       // an empty line
  };
  for (const auto& k : cases) {
    TestMachine tm;
    console::ConsoleState state(tm.machine());
    tm.WriteFile("FTHELP.TXT", k.text);
    ASSERT_TRUE(tm.Run([&] { console::LoadHelp(state); }).returned);
    tm.KeyAt(tm.host().Now() + 100 * kMs, k.key);
    tm.host().SetTimeLimit(tm.host().Now() + kSecond);
    const auto run = tm.Run([&] { console::ShowHelp(state); });
    EXPECT_EQ(run.returned, k.ends) << k.text.size();
    EXPECT_EQ(tm.host().bells(), k.ends ? 0 : 1) << k.text.size();
  }
}

TEST(Help, FromTheMenuRowTwentyFiveGetsTheMainScreensRow) {
  ConsoleSession s;
  s.PageOn();
  s.Type("h");
  s.Key(keys::Esc());
  s.Type("1");
  ASSERT_TRUE(s.Run().exhausted);
  // Before the help it held black code-0 cells; now the main screen's own.
  for (int column = 1; column <= 80; ++column) {
    ASSERT_EQ(s.tm.Char(25, column), ' ') << "column " << column;
    ASSERT_EQ(s.tm.Attr(25, column), 7) << "column " << column;
  }
  EXPECT_EQ(s.tm.Row(10).substr(8, 34), "UP      Yaesu FT-757GT CAT      DN");
  EXPECT_EQ(s.tm.Attr(6, 51), 126);
  EXPECT_EQ(s.Sent(), consoletest::CommandBytes(1));
}

}  // namespace
