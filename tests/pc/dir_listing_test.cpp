// The built-in command interpreter and its DIR listing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/text_file.h"
#include "support/test_machine.h"

namespace {

using testbench::TestMachine;
namespace fs = std::filesystem;

std::vector<std::string> SplitCrLf(const std::string& text, bool* ends_with_crlf) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  *ends_with_crlf = start == text.size();
  return lines;
}

class DirListingTest : public ::testing::Test {
 protected:
  pc::Dos& dos() { return tm.machine().dos(); }

  std::vector<std::string> ListingLines(const std::string& file = "DIRFILE") {
    bool crlf = false;
    auto lines = SplitCrLf(tm.ReadFile(file), &crlf);
    EXPECT_TRUE(crlf) << "every line ends in CR LF";
    return lines;
  }

  // The lines between the heading and the summary.
  std::vector<std::string> EntryLines() {
    std::vector<std::string> entries;
    for (const auto& line : ListingLines())
      if (!line.empty() && line[0] != ' ' && line.find("file(s)") == std::string::npos) entries.push_back(line);
    return entries;
  }

  // How the console takes file names out of a listing: lines that do not
  // start with "." and hold the marker; name field, a point, extension field.
  std::vector<std::string> NamesFromListing(const std::string& marker) {
    pc::TextFile file(tm.machine(), "DIRFILE", "Listing");
    std::vector<std::string> names;
    do {
      const std::string line = file.ReadLine();
      if (!line.empty() && line[0] == '.') continue;
      if (line.find(marker) == std::string::npos) continue;
      const std::string ext = line.size() > 9 ? line.substr(9, 3) : "";
      names.push_back(ext.empty() ? line.substr(0, 8) : line.substr(0, 8) + "." + ext);
    } while (!file.AtEnd());
    return names;
  }

  TestMachine tm;
};

TEST_F(DirListingTest, WritesAnOrdinaryDosListing) {
  tm.WriteFile("zz.mem", "12345");
  tm.WriteFile("ab.mem", std::string(1234567, 'x'));
  tm.WriteFile("LongFileName.mem", "");
  tm.WriteFile("notes.txt", "no");
  fs::create_directory(tm.dir() / "SUB.MEM");
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));

  const auto lines = ListingLines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Volume in drive C has no label");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(" Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}")))
      << lines[2];
  EXPECT_EQ(lines[3], " Directory of C:\\");
  EXPECT_EQ(lines[4], "");

  const auto entries = EntryLines();
  ASSERT_EQ(entries.size(), 4u);
  // Name field in columns 1-8, a blank, the extension in 10-12, the size
  // right-aligned to column 26 (or <DIR>), date and time, ordered by name.
  EXPECT_EQ(entries[0].substr(0, 26), "AB       MEM     1,234,567");
  EXPECT_EQ(entries[1].substr(0, 26), "LONGFI~1 MEM             0");
  EXPECT_EQ(entries[2].substr(0, 26), "SUB      MEM <DIR>        ");
  EXPECT_EQ(entries[3].substr(0, 26), "ZZ       MEM             5");
  const std::regex stamp(" [01][0-9]-[0-3][0-9]-[0-9]{2}  [ 1][0-9]:[0-5][0-9][ap]");
  for (const auto& e : entries) {
    ASSERT_EQ(e.size(), 43u) << e;
    EXPECT_TRUE(std::regex_match(e.substr(26), stamp)) << e;
  }
  const std::regex files("        4 file\\(s\\)      1,234,572 bytes");
  const std::regex free_bytes(" +[0-9,]+ bytes free");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], files)) << lines[lines.size() - 2];
  EXPECT_TRUE(std::regex_match(lines.back(), free_bytes)) << lines.back();
  EXPECT_EQ(lines.back().find("bytes free"), 33u);
}

TEST_F(DirListingTest, ItsLinesGiveNamesThatOpen) {
  tm.WriteFile("ab.mem", "AB");
  tm.WriteFile("Longer Name.mem", "LONG");
  tm.WriteFile("y757.txt", "SCAN");
  tm.WriteFile("y757", "BARE");
  tm.WriteFile("Y7570000.DAT", "DAT");
  tm.WriteFile("MEMO.TXT", "not a channel file");

  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));
  EXPECT_EQ(NamesFromListing("MEM"), (std::vector<std::string>{"AB      .MEM", "LONGER~1.MEM"}));
  ASSERT_TRUE(dos().RunCommand("DIR Y757*.* > DIRFILE"));
  const auto names = NamesFromListing("Y757");
  EXPECT_EQ(names, (std::vector<std::string>{"Y757    .   ", "Y757    .TXT", "Y7570000.DAT"}));
  for (const auto& name : names) {
    const auto opened = dos().Open(name);
    EXPECT_EQ(opened.error, pc::DosError::None) << '"' << name << '"';
    dos().Close(opened.handle);
  }
}

TEST_F(DirListingTest, NoMatchGivesNoEntries) {
  tm.WriteFile("notes.txt", "x");
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));
  const auto lines = ListingLines();
  ASSERT_EQ(lines.size(), 6u);  // the heading, then DOS's own answer
  EXPECT_EQ(lines.back(), "File not found");
  EXPECT_TRUE(NamesFromListing("MEM").empty());
}

TEST_F(DirListingTest, UnderstandsTheCommandInAnyCaseAndSpacing) {
  tm.WriteFile("a.mem", "x");
  for (const char* command : {"DIR *.MEM > DIRFILE", "dir *.mem>dirfile", "  Dir\t*.Mem  >   DirFile  ",
                              "DIR *.MEM >DIRFILE"}) {
    EXPECT_TRUE(dos().RunCommand(command)) << command;
    const auto entries = EntryLines();
    ASSERT_EQ(entries.size(), 1u) << command;
    EXPECT_EQ(entries[0].substr(0, 12), "A        MEM");
    ASSERT_TRUE(fs::remove(tm.dir() / "DIRFILE")) << command;
  }
}

TEST_F(DirListingTest, ThePatternDefaultsToEverything) {
  tm.WriteFile("a.mem", "x");
  tm.WriteFile("b", "x");
  ASSERT_TRUE(dos().RunCommand("DIR > LIST"));
  bool crlf = false;
  std::vector<std::string> names;
  for (const auto& line : SplitCrLf(tm.ReadFile("LIST"), &crlf))
    if (!line.empty() && line[0] != ' ' && line.find("file(s)") == std::string::npos) names.push_back(line.substr(0, 12));
  // The redirect target is there before DIR runs, as with COMMAND.COM.
  EXPECT_EQ(names, (std::vector<std::string>{"A        MEM", "B           ", "LIST        "}));
}

TEST_F(DirListingTest, ReplacesTheTarget) {
  tm.WriteFile("DIRFILE", std::string(10000, '#'));
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));
  EXPECT_EQ(tm.ReadFile("DIRFILE").find('#'), std::string::npos);

  // A target of another letter case is the same file under DOS.
  fs::remove(tm.dir() / "DIRFILE");
  tm.WriteFile("dirfile", std::string(10000, '#'));
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));
  EXPECT_FALSE(fs::exists(tm.dir() / "DIRFILE"));
  EXPECT_EQ(tm.ReadFile("dirfile").find('#'), std::string::npos);
}

TEST_F(DirListingTest, NeverWritesThroughALink) {
  const fs::path victim = tm.dir() / "SUB" / "victim";
  fs::create_directory(tm.dir() / "SUB");
  {
    std::ofstream(victim) << "precious";
  }
  fs::create_symlink(victim, tm.dir() / "DIRFILE");
  fs::create_symlink(tm.dir() / "nowhere", tm.dir() / "OTHER");  // dangling
  fs::create_hard_link(victim, tm.dir() / "HARD");

  for (const char* target : {"DIRFILE", "OTHER", "HARD"}) {
    ASSERT_TRUE(dos().RunCommand(std::string("DIR *.* > ") + target));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tm.dir() / target))) << target;
    EXPECT_NE(tm.ReadFile(target).find("Directory of C:\\"), std::string::npos) << target;
  }
  EXPECT_EQ(tm.ReadFile("SUB/victim"), "precious");
  EXPECT_FALSE(fs::exists(tm.dir() / "nowhere"));
}

// Reading a directory of thousands of files takes a while; a signal then
// ends the program in the middle of it instead of after the last file, and
// no listing is left behind.
TEST_F(DirListingTest, ASignalEndsTheProgramWhileALongDirectoryIsRead) {
  for (int i = 0; i < 3000; ++i) tm.WriteFile("a long file name " + std::to_string(i) + ".txt", "");
  // RunCommand's own boundary passes; the request comes during the reading.
  tm.host().RequestTerminationAfterQueries(1, SIGTERM);
  const auto r = tm.Run([&] { dos().RunCommand("DIR *.MEM > DIRFILE"); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(tm.FileExists("DIRFILE"));
}

// The return code and the cause of a command that failed. A listing that
// could not be made leaves the directory as it was: an old file of the
// target's name is neither read back as new nor taken away when it cannot
// be replaced.
TEST_F(DirListingTest, ReturnCodeSaysWhetherTheListingWasWritten) {
  tm.WriteFile("a.mem", "x");
  const struct {
    const char* name;
    const char* command;
    int creation_error;  // made to fail with this, as in a directory the user may not write to
    bool directory_in_the_way;
    int code;
    const char* cause;
  } cases[] = {
      {"Written", "DIR *.MEM > DIRFILE", 0, false, 0, ""},
      {"NotWritable", "DIR *.MEM > DIRFILE", EACCES, false, 1, "DIRFILE: Permission denied"},
      {"ReadOnlyFileSystem", "DIR *.MEM > dirfile", EROFS, false, 1, "DIRFILE: Read-only file system"},
      {"ADirectoryInTheWay", "DIR *.MEM > DIRFILE", 0, true, 1, "DIRFILE: Is a directory"},
      {"NoTarget", "DIR *.MEM >", 0, false, 1, "no valid file name after >"},
      {"UnknownCommand", "DEL *.MEM", 0, false, 1, "Bad command or file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tm.WriteFile("DIRFILE", "old listing");
    if (c.directory_in_the_way) {
      fs::remove(tm.dir() / "DIRFILE");
      fs::create_directory(tm.dir() / "DIRFILE");
    }
    dos().FailFileCreation(c.creation_error);
    ASSERT_TRUE(dos().RunCommand(c.command));
    dos().FailFileCreation(0);
    EXPECT_EQ(dos().CommandReturnCode(), c.code);
    EXPECT_EQ(dos().CommandFailure(), c.cause);
    if (c.directory_in_the_way) {
      EXPECT_TRUE(fs::is_directory(tm.dir() / "DIRFILE"));
    } else if (c.code != 0) {
      EXPECT_EQ(tm.ReadFile("DIRFILE"), "old listing");
    } else {
      EXPECT_NE(tm.ReadFile("DIRFILE").find("A        MEM"), std::string::npos);
    }
    fs::remove_all(tm.dir() / "DIRFILE");
  }
}

// A listing cut short (the file size limit stands in for a full disk) is
// taken away again rather than left to be read as a whole one.
TEST_F(DirListingTest, AListingCutShortIsNotLeftBehind) {
  tm.WriteFile("a.mem", "x");
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ran = dos().RunCommand("DIR *.MEM > DIRFILE");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(dos().CommandReturnCode(), 1);
  EXPECT_EQ(dos().CommandFailure(), "DIRFILE: File too large");
  EXPECT_FALSE(tm.FileExists("DIRFILE"));
  EXPECT_EQ(tm.Row(1).substr(0, 23), "Insufficient disk space");
}

TEST_F(DirListingTest, RefusesOverlongLines) {
  const std::string base = "DIR *.MEM > DIRFILE";
  const std::string longest = base + std::string(pc::Dos::kMaxCommandLength - base.size(), ' ');
  ASSERT_EQ(longest.size(), 124u);
  EXPECT_TRUE(dos().RunCommand(longest));
  EXPECT_TRUE(tm.FileExists("DIRFILE"));
  fs::remove(tm.dir() / "DIRFILE");
  EXPECT_FALSE(dos().RunCommand(longest + " "));
  EXPECT_FALSE(tm.FileExists("DIRFILE"));
}

TEST_F(DirListingTest, AnswersWhatItDoesNotKnowLikeDos) {
  tm.WriteFile("a.mem", "x");
  EXPECT_TRUE(dos().RunCommand("DEL *.MEM"));
  EXPECT_EQ(tm.Row(1).substr(0, 24), "Bad command or file name");
  EXPECT_TRUE(tm.FileExists("a.mem"));
  EXPECT_TRUE(dos().RunCommand("DIRX > DIRFILE"));
  EXPECT_FALSE(tm.FileExists("DIRFILE"));
}

TEST_F(DirListingTest, StaysInItsDirectory) {
  fs::create_directory(tm.dir() / "SUB");
  tm.WriteFile("SUB/inner.mem", "x");
  for (const char* command : {"DIR *.MEM > SUB\\DIRFILE", "DIR *.MEM > ../DIRFILE", "DIR *.MEM > C:\\DIRFILE"}) {
    EXPECT_TRUE(dos().RunCommand(command));
  }
  EXPECT_FALSE(fs::exists(tm.dir() / "SUB" / "DIRFILE"));
  EXPECT_FALSE(fs::exists(tm.dir().parent_path() / "DIRFILE"));
  ASSERT_TRUE(dos().RunCommand("DIR SUB\\*.MEM > DIRFILE"));
  EXPECT_EQ(tm.ReadFile("DIRFILE").find("INNER"), std::string::npos);
}

}  // namespace
