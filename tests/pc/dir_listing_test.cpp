// The built-in command interpreter and its DIR listing.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <system_error>
#include <vector>

#include "pc/dos.h"
#include "pc/ram_disk.h"
#include "pc/text_file.h"
#include "support/test_machine.h"

namespace {

using testsupport::TestMachine;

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

  // A file as the program reads it, wherever DOS keeps it.
  std::string ReadThroughDos(const std::string& dos_name) {
    const auto opened = dos().Open(dos_name);
    if (opened.error != pc::DosError::None) return "";
    std::string text;
    uint8_t block[512];
    for (int n; (n = dos().Read(opened.handle, block, sizeof block)) > 0;)
      text.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
    dos().Close(opened.handle);
    return text;
  }
  bool Listed(const std::string& dos_name) { return !dos().List(dos_name).empty(); }

  std::vector<std::string> ListingLines(const std::string& file = "DIRFILE") {
    bool crlf = false;
    auto lines = SplitCrLf(ReadThroughDos(file), &crlf);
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
  tm.disk().SetStamp({2026, 12, 20, 17, 4});
  tm.WriteFile("ab.mem", std::string(1234567, 'x'));
  tm.disk().SetStamp({2027, 1, 2, 0, 30});
  tm.WriteFile("LongFileName.mem", "");
  tm.WriteFile("notes.txt", "no");
  tm.disk().SetStamp({2027, 1, 2, 12, 59});
  tm.disk().MakeDirectory("SUB.MEM");
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));

  const auto lines = ListingLines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Volume in drive C has no label");
  EXPECT_EQ(lines[2], " Volume Serial Number is 1980-0101");
  EXPECT_EQ(lines[3], " Directory of C:\\");
  EXPECT_EQ(lines[4], "");

  const auto entries = EntryLines();
  ASSERT_EQ(entries.size(), 4u);
  // Name field in columns 1-8, a blank, the extension in 10-12, the size
  // right-aligned to column 26 (or <DIR>), date and time, ordered by name.
  // The time is the hour of a 12-hour clock, "a" or "p".
  EXPECT_EQ(entries[0], "AB       MEM     1,234,567 12-20-26   5:04p");
  EXPECT_EQ(entries[1], "LONGFI~1 MEM             0 01-02-27  12:30a");
  EXPECT_EQ(entries[2], "SUB      MEM <DIR>         01-02-27  12:59p");
  EXPECT_EQ(entries[3], "ZZ       MEM             5 01-01-80  12:00a");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "        4 file(s)      1,234,572 bytes");
  // The disk's capacity less its files (the listing is written after).
  EXPECT_EQ(lines.back(), "                      32,319,858 bytes free");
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
    ASSERT_EQ(dos().Delete("DIRFILE"), pc::DosError::None) << command;
  }
}

TEST_F(DirListingTest, ThePatternDefaultsToEverything) {
  tm.WriteFile("a.mem", "x");
  tm.WriteFile("b", "x");
  ASSERT_TRUE(dos().RunCommand("DIR > LIST"));
  bool crlf = false;
  std::vector<std::string> names;
  for (const auto& line : SplitCrLf(ReadThroughDos("LIST"), &crlf))
    if (!line.empty() && line[0] != ' ' && line.find("file(s)") == std::string::npos) names.push_back(line.substr(0, 12));
  // The redirect target is there before DIR runs, as with COMMAND.COM.
  EXPECT_EQ(names, (std::vector<std::string>{"A        MEM", "B           ", "LIST        "}));
}

TEST_F(DirListingTest, ReplacesTheTarget) {
  tm.WriteFile("LIST", std::string(10000, '#'));
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > LIST"));
  EXPECT_EQ(tm.ReadFile("LIST").find('#'), std::string::npos);

  // A target of another letter case is the same file under DOS.
  tm.RemoveFile("LIST");
  tm.WriteFile("list", std::string(10000, '#'));
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > LIST"));
  EXPECT_FALSE(tm.FileExists("LIST"));
  EXPECT_EQ(tm.ReadFile("list").find('#'), std::string::npos);

  // So is the scratch file, written again and again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));
    EXPECT_EQ(ListingLines().back(), "File not found");
  }
}

// DIRFILE is the machine's own: the listing goes to a file no other program
// sees, and the directory's own files of that name stay out of DOS's sight,
// untouched whatever DOS does with DIRFILE. What DOS does with it is what it
// does with any file: a listing that matches it shows it, it reads back,
// and its deletion finds it once.
TEST_F(DirListingTest, TheScratchFileIsTheMachinesOwn) {
  tm.WriteFile("DIRFILE", "the user's own");
  tm.WriteFile("dirfile", "and another");
  tm.WriteFile("a.mem", "x");
  EXPECT_EQ(dos().Open("DIRFILE").error, pc::DosError::FileNotFound);
  EXPECT_FALSE(Listed("DIRFILE"));
  EXPECT_EQ(dos().Delete("DIRFILE"), pc::DosError::FileNotFound);

  ASSERT_TRUE(dos().RunCommand("DIR *.* > DIRFILE"));
  EXPECT_EQ(dos().CommandReturnCode(), 0);
  std::vector<std::string> names;
  for (const auto& line : EntryLines()) names.push_back(line.substr(0, 12));
  // The user's second file keeps the alias it has without the scratch file.
  EXPECT_EQ(names, (std::vector<std::string>{"A        MEM", "DIRFILE     ", "DIRFIL~1    "}));
  EXPECT_TRUE(tm.PrivateFileExists("DIRFILE"));
  EXPECT_EQ(ReadThroughDos("dirfile"), tm.ReadPrivateFile("DIRFILE"));
  EXPECT_EQ(ReadThroughDos("DIRFIL~1"), "and another");
  EXPECT_EQ(dos().Delete("DirFile"), pc::DosError::None);
  EXPECT_EQ(dos().Delete("DIRFILE"), pc::DosError::FileNotFound);
  EXPECT_FALSE(tm.PrivateFileExists("DIRFILE"));
  EXPECT_EQ(tm.ReadFile("DIRFILE"), "the user's own");
  EXPECT_EQ(tm.ReadFile("dirfile"), "and another");
}

// Two machines in one directory: each lists into its own DIRFILE, so one's
// listing never replaces or removes the other's, whatever their order.
TEST(DirListingSharedTest, TwoMachinesInOneDirectoryKeepTheirListingsApart) {
  pc::RamDisk shared;
  TestMachine::Options options;
  options.files = &shared;
  TestMachine a(options);
  TestMachine b(options);
  a.WriteFile("A.MEM", "x");
  ASSERT_TRUE(a.machine().dos().RunCommand("DIR *.MEM > DIRFILE"));
  b.WriteFile("B.MEM", "x");
  ASSERT_TRUE(b.machine().dos().RunCommand("DIR *.MEM > DIRFILE"));
  EXPECT_EQ(b.machine().dos().Delete("DIRFILE"), pc::DosError::None);

  pc::TextFile listing(a.machine(), "DIRFILE", "Listing");
  std::vector<std::string> names;
  while (!listing.AtEnd()) {
    const std::string line = listing.ReadLine();
    if (line.find("MEM") != std::string::npos) names.push_back(line.substr(0, 12));
  }
  listing.Close();
  EXPECT_EQ(names, std::vector<std::string>{"A        MEM"});
  EXPECT_EQ(a.machine().dos().Delete("DIRFILE"), pc::DosError::None);
  EXPECT_FALSE(a.FileExists("DIRFILE"));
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
  EXPECT_FALSE(tm.PrivateFileExists("DIRFILE"));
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
    std::errc protection;  // as in a directory the user may not write to
    bool directory_in_the_way;
    int code;
    const char* cause;
  } cases[] = {
      {"Written", "DIR *.MEM > LIST", std::errc(), false, 0, ""},
      {"NotWritable", "DIR *.MEM > LIST", std::errc::permission_denied, false, 1, "LIST: Permission denied"},
      {"ReadOnlyFileSystem", "DIR *.MEM > list", std::errc::read_only_file_system, false, 1,
       "LIST: Read-only file system"},
      {"ADirectoryInTheWay", "DIR *.MEM > LIST", std::errc(), true, 1, "LIST: Is a directory"},
      {"NoTarget", "DIR *.MEM >", std::errc(), false, 1, "no valid file name after >"},
      {"UnknownCommand", "DEL *.MEM", std::errc(), false, 1, "Bad command or file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.directory_in_the_way) {
      tm.disk().MakeDirectory("LIST");
    } else {
      tm.WriteFile("LIST", "old listing");
    }
    tm.disk().WriteProtect(c.protection);
    ASSERT_TRUE(dos().RunCommand(c.command));
    tm.disk().WriteProtect(std::errc());
    EXPECT_EQ(dos().CommandReturnCode(), c.code);
    EXPECT_EQ(dos().CommandFailure(), c.cause);
    if (c.directory_in_the_way) {
      EXPECT_TRUE(tm.disk().RemoveDirectory("LIST"));
    } else if (c.code != 0) {
      EXPECT_EQ(tm.ReadFile("LIST"), "old listing");
      tm.RemoveFile("LIST");
    } else {
      EXPECT_NE(tm.ReadFile("LIST").find("A        MEM"), std::string::npos);
      tm.RemoveFile("LIST");
    }
  }
}

// The scratch file does not live in the directory: a directory the user
// may not write to, or one where a directory is called DIRFILE, still has
// its listings made.
TEST_F(DirListingTest, TheScratchFileNeedsNoWritableDirectory) {
  tm.WriteFile("a.mem", "x");
  tm.disk().MakeDirectory("DIRFILE");
  tm.disk().WriteProtect(std::errc::permission_denied);
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));
  EXPECT_EQ(dos().CommandReturnCode(), 0);
  EXPECT_EQ(EntryLines().size(), 1u);
  EXPECT_EQ(dos().Delete("DIRFILE"), pc::DosError::None);
}

// A listing cut short (the disk full) is taken away again rather than left
// to be read as a whole one.
TEST_F(DirListingTest, AListingCutShortIsNotLeftBehind) {
  tm.WriteFile("a.mem", "x");
  dos().private_disk().SetCapacity(64);
  ASSERT_TRUE(dos().RunCommand("DIR *.MEM > DIRFILE"));
  EXPECT_EQ(dos().CommandReturnCode(), 1);
  EXPECT_EQ(dos().CommandFailure(), "DIRFILE: No space left on device");
  EXPECT_FALSE(tm.PrivateFileExists("DIRFILE"));
  EXPECT_EQ(tm.Row(1).substr(0, 23), "Insufficient disk space");
}

TEST_F(DirListingTest, RefusesOverlongLines) {
  const std::string base = "DIR *.MEM > DIRFILE";
  const std::string longest = base + std::string(pc::Dos::kMaxCommandLength - base.size(), ' ');
  ASSERT_EQ(longest.size(), 124u);
  EXPECT_TRUE(dos().RunCommand(longest));
  EXPECT_TRUE(tm.PrivateFileExists("DIRFILE"));
  EXPECT_EQ(dos().Delete("DIRFILE"), pc::DosError::None);
  EXPECT_FALSE(dos().RunCommand(longest + " "));
  EXPECT_FALSE(tm.PrivateFileExists("DIRFILE"));
}

TEST_F(DirListingTest, AnswersWhatItDoesNotKnowLikeDos) {
  tm.WriteFile("a.mem", "x");
  EXPECT_TRUE(dos().RunCommand("DEL *.MEM"));
  EXPECT_EQ(tm.Row(1).substr(0, 24), "Bad command or file name");
  EXPECT_TRUE(tm.FileExists("a.mem"));
  EXPECT_TRUE(dos().RunCommand("DIRX > DIRFILE"));
  EXPECT_FALSE(tm.PrivateFileExists("DIRFILE"));
}

TEST_F(DirListingTest, StaysInItsDirectory) {
  tm.disk().MakeDirectory("SUB");
  for (const char* target : {"SUB\\DIRFILE", "../DIRFILE", "C:\\DIRFILE", "SUB/LIST"}) {
    ASSERT_TRUE(dos().RunCommand(std::string("DIR *.MEM > ") + target));
    EXPECT_EQ(dos().CommandFailure(), std::string(target) + ": not a file name of this directory");
  }
  const auto entries = dos().List("*.*");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].dos_name, "SUB");
  ASSERT_TRUE(dos().RunCommand("DIR SUB\\*.MEM > DIRFILE"));
  EXPECT_EQ(ListingLines().back(), "File not found");
}

}  // namespace
