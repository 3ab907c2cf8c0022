// Reading a text file line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/text_file.h"
#include "support/test_machine.h"

namespace {

using testsupport::kSecond;
using testsupport::TestMachine;

std::vector<std::string> ReadAll(TestMachine& tm, const std::string& name) {
  pc::TextFile file(tm.machine(), name, "Test " + name);
  std::vector<std::string> lines;
  while (!file.AtEnd()) lines.push_back(file.ReadLine());
  file.Close();
  return lines;
}

using namespace std::string_literals;

TEST(TextFileTest, LinesOfAFile) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"A\rB\r", {"A", "B"}},                 // CR alone ends a line
      {"A\r\nB\r\n", {"A", "B"}},             // the LF after it belongs to the line end
      {"A\nB\n", {"A", "B"}},                  // LF alone ends a line, as CR LF does
      {"A\nB", {"A", "B"}},
      {"\n\n", {"", ""}},
      {"A\n\rB", {"A", "", "B"}},            // LF CR is two line ends
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\r\n\nB\r", {"A", "", "B"}},         // only one LF belongs to the CR
      {std::string(4095, 'x') + "\nB",       // LF at a block boundary
       {std::string(4095, 'x'), "B"}},
      {"\r\n", {""}},
      {"A\r\n\r\n", {"A", ""}},
      {"A\0B\0\r\n"s, {"AB"}},                // NUL is dropped
      {"\0\0\r"s, {""}},
      {"AB", {"AB"}},                         // last line without CR, read whole
      {"A\r\nB", {"A", "B"}},
      {"\x1A" "A\r\n", {}},                   // Ctrl-Z first: an empty file
      {"A\r\n\x1A" "B\r\n", {"A"}},           // Ctrl-Z ends the file
      {"AB\x1A" "CD", {"AB"}},                // also in mid-line
      {"A\r\x1A", {"A"}},
      {"\t \x7F\xFF\r", {"\t \x7F\xFF"}},     // everything else is text
      {std::string(4095, 'x') + "\r\nB",      // CR LF across a block boundary
       {std::string(4095, 'x'), "B"}},
      {std::string(4096, 'y') + "\r\n", {std::string(4096, 'y')}},
  };
  int index = 0;
  for (const auto& c : cases) {
    TestMachine tm;
    tm.WriteFile("T.TXT", c.bytes);
    EXPECT_EQ(ReadAll(tm, "T.TXT"), c.lines) << "case " << index;
    ++index;
  }
}

TEST(TextFileTest, KeepsAtMostTheLongestLineAndDropsTheRest) {
  TestMachine tm;
  std::string first(pc::TextFile::kMaxLine, 'a');
  tm.WriteFile("LONG.TXT", first + std::string(40000 - first.size(), 'b') + "\r\n" +
                               std::string(pc::TextFile::kMaxLine, 'c') + "\r\nEND");
  const auto lines = ReadAll(tm, "LONG.TXT");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], first);  // the 40000-character line, cut at 32767
  EXPECT_EQ(lines[1], std::string(pc::TextFile::kMaxLine, 'c'));  // exactly the longest: whole
  EXPECT_EQ(lines[2], "END");
}

TEST(TextFileTest, TheEndTestLooksAheadWithoutReading) {
  TestMachine tm;
  tm.WriteFile("T.TXT", "ONE\r\nTWO");
  pc::TextFile file(tm.machine(), "T.TXT", "Test");
  EXPECT_FALSE(file.AtEnd());
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.ReadLine(), "ONE");
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.ReadLine(), "TWO");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_TRUE(file.AtEnd());
}

TEST(TextFileTest, OpensUnderTheDosNameOfAListing) {
  TestMachine tm;
  tm.WriteFile("ab.mem", "01420000       14.20000 Example\r\n");
  const auto lines = ReadAll(tm, "AB      .MEM");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(15, 8), "14.20000");
}

// The fatal report of a file that cannot be read on.
class TextFileFatalTest : public ::testing::Test {
 protected:
  TextFileFatalTest() {
    tm.machine().dos().AddExitHook([this] { ++hooks_run; });
    tm.KeyAt(kSecond, testsupport::keys::Char(' '));
  }
  TestMachine tm;
  int hooks_run = 0;
};

TEST_F(TextFileFatalTest, ReadingAtTheEndIsInputPastEndOfFile) {
  tm.WriteFile("FTHELP.TXT", "\x1A" "ignored\r\n");
  const auto result = tm.Run([&] {
    pc::TextFile file(tm.machine(), "FTHELP.TXT", "LoadHelp FTHELP.TXT");
    file.ReadLine();
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, pc::Dos::kFatalExitStatus);
  EXPECT_EQ(hooks_run, 1);
  EXPECT_EQ(tm.Row(2).substr(0, 40), "Input past end of file in LoadHelp FTHEL");
  EXPECT_EQ(tm.Row(3).substr(0, 31), "Hit any key to return to system");
}

TEST_F(TextFileFatalTest, ReadingOnAfterTheLastLineIsInputPastEndOfFile) {
  tm.WriteFile("X.MEM", "ONLY\r\n");
  const auto result = tm.Run([&] {
    pc::TextFile file(tm.machine(), "X.MEM", "LoadMem X.MEM");
    EXPECT_EQ(file.ReadLine(), "ONLY");
    file.ReadLine();
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(tm.Row(2).substr(0, 37), "Input past end of file in LoadMem X.M");
}

TEST_F(TextFileFatalTest, AFileThatCannotBeOpenedIsItsDosError) {
  tm.disk().MakeDirectory("SUB");
  struct Case {
    const char* name;
    const char* report;
  } cases[] = {
      {"FTHELP.TXT", "File not found in Open FTHELP.TXT"},
      {"SUB", "Path/File access error in Open SUB"},
      {"..\\FTHELP.TXT", "Path not found in Open ..\\FTHELP.TXT"},
  };
  for (const auto& c : cases) {
    TestMachine::Options options;
    options.files = &tm.files();
    TestMachine one(options);
    one.KeyAt(kSecond, testsupport::keys::Char(' '));
    const auto result = one.Run([&] { pc::TextFile file(one.machine(), c.name, std::string("Open ") + c.name); });
    ASSERT_TRUE(result.exited) << c.name;
    EXPECT_EQ(one.Row(2).substr(0, std::string(c.report).size()), c.report);
  }
}

}  // namespace
