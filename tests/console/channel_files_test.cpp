// Channel files: the listing that finds them, the names taken from it, the
// fields of a channel line, the scratch file's deletion, and the example
// files shipped with the program.
#include "console/channel_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/command_frames.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "support/test_machine.h"

namespace {

using testsupport::TestMachine;

std::vector<std::string> Names(const pc::StringList& list, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(list[i]);
  return names;
}

TEST(ListingFileNameTest, NameFieldKeptExtensionAfterPoint) {
  const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"AB       MEM           210 12-20-26  5:10a", "AB      .MEM"},
      {"LONGNAME MEM            42 12-20-26  5:10a", "LONGNAME.MEM"},
      {"Y757HF   LST           512 12-20-26  5:10a", "Y757HF  .LST"},
      // No extension: the blank extension field still gets its point.
      {"Y757                    17 12-20-26  5:10a", "Y757    .   "},
      {"Y757     L", "Y757    .L"},  // the extension is what is there
      {"Y757HF   ", "Y757HF  "},    // too short for any extension
      {"MEM", "MEM"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(console::ListingFileName(c.line), c.name) << c.line;
}

TEST(ChannelLineTest, PointInColumn18AndFields) {
  const std::string long_description(50, 'd');
  const struct {
    std::string line;
    bool channel;
    const char* digits;
    const char* text;
    std::string description;
  } cases[] = {
      {"01420000       14.20000 Example channel", true, "01420000", "14.20000", "Example channel"},
      {"00710000        7.10000 40 m", true, "00710000", " 7.10000", "40 m"},
      // A frequency below 10 MHz written without its leading blank puts the
      // point in column 17; one shifted right puts it in column 19.
      {"00710000       7.10000  40 m", false, "00710000", "7.10000 ", "40 m"},
      {"00710000         7.10000 40 m", false, "00710000", "  7.1000", " 40 m"},
      // Nothing but column 18 counts.
      {"xxxxxxxxxxxxxxxxx.", true, "xxxxxxxx", "xx.", ""},
      {"00710000       14.2", true, "00710000", "14.2", ""},
      {"01420000       14.20000", true, "01420000", "14.20000", ""},
      {"01420000       14.20000 " + long_description, true, "01420000", "14.20000",
       std::string(35, 'd')},
      {"0142", false, "0142", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(console::IsChannelLine(c.line), c.channel);
    EXPECT_EQ(console::FrequencyDigits(c.line), c.digits);
    EXPECT_EQ(console::FrequencyText(c.line), c.text);
    EXPECT_EQ(console::Description(c.line), c.description);
  }
}

class ListChannelFilesTest : public ::testing::Test {
 protected:
  int List(const std::string& command, const std::string& marker) {
    int count = -1;
    const auto r = tm_.Run([&] { count = console::ListChannelFiles(tm_.machine(), command, marker, list_); });
    EXPECT_TRUE(r.returned);
    return count;
  }
  // A listing written by hand; the command run writes elsewhere, so the
  // acceptance rules can be shown on lines DOS itself never writes.
  int ListHandMade(const std::string& listing, const std::string& marker) {
    tm_.WritePrivateFile(console::kDirFile, listing);
    return List("DIR NOTHING.XYZ > SCRATCH", marker);
  }

  TestMachine tm_;
  pc::StringList list_{101};
};

TEST_F(ListChannelFilesTest, DosListingGivesNamesInOrder) {
  tm_.WriteFile("cd.mem", "x\r\n");
  tm_.WriteFile("AB.MEM", "x\r\n");
  tm_.WriteFile("LONGNAME.MEM", "x\r\n");
  tm_.WriteFile("MEMO.TXT", "x\r\n");
  tm_.WriteFile("Y757HF.LST", "x\r\n");
  tm_.WriteFile("Y757", "x\r\n");
  tm_.WriteFile("HF.Y75", "x\r\n");

  const int mem = List("DIR *.MEM > DIRFILE", "MEM");
  EXPECT_EQ(Names(list_, mem), (std::vector<std::string>{"AB      .MEM", "CD      .MEM", "LONGNAME.MEM"}));
  EXPECT_EQ(list_.count(), mem);
  EXPECT_TRUE(tm_.PrivateFileExists(console::kDirFile));  // stays until the feature ends

  const int scan = List("DIR Y757*.* > DIRFILE", "Y757");
  EXPECT_EQ(Names(list_, scan), (std::vector<std::string>{"Y757    .   ", "Y757HF  .LST"}));
  // A refill leaves what an earlier listing put beyond the new count.
  EXPECT_EQ(list_[2], "LONGNAME.MEM");
}

TEST_F(ListChannelFilesTest, NoMatchingFileGivesNone) {
  tm_.WriteFile("HF.TXT", "x\r\n");
  EXPECT_EQ(List("DIR *.MEM > DIRFILE", "MEM"), 0);
  EXPECT_EQ(List("DIR Y757*.* > DIRFILE", "Y757"), 0);
}

TEST_F(ListChannelFilesTest, MarkerAndPointRules) {
  const std::string listing =
      "\r\n"
      " Volume in drive C is MEMORIES\r\n"      // a heading holding the marker
      " Directory of C:\\RADIO\\mem\r\n"        // lower case: not the marker
      ".            <DIR>        12-20-26  5:10a MEM\r\n"
      "..           <DIR>        12-20-26  5:10a MEM\r\n"
      "HF       MEM           210 12-20-26  5:10a\r\n"
      "hf       mem           210 12-20-26  5:10a\r\n"
      "        1 file(s)            210 bytes\r\n"
      "HFMEM\x1a"
      "AFTER    MEM\r\n";  // beyond the end of the file
  EXPECT_EQ(Names(list_, ListHandMade(listing, "MEM")),
            (std::vector<std::string>{" Volume .n d", "HF      .MEM", "HFMEM"}));
}

TEST_F(ListChannelFilesTest, FirstLineReadWithoutTest) {
  // One line without a line end: read whole, and it is the last.
  EXPECT_EQ(Names(list_, ListHandMade("X        MEM", "MEM")), std::vector<std::string>{"X       .MEM"});
}

TEST_F(ListChannelFilesTest, NamesBeyondTheSlotsAreDropped) {
  std::string listing = " Directory of C:\\\r\n";
  // Appended, not "text" + a temporary: GCC 12 warns falsely there (-Wrestrict).
  for (int i = 0; i < 105; ++i) listing.append("F").append(std::to_string(1000 + i)).append("    MEM\r\n");
  const int count = ListHandMade(listing, "MEM");
  EXPECT_EQ(count, 101);
  EXPECT_EQ(list_[100], "F1100   .MEM");
}

// Deleting the scratch file: one that is gone is the fatal "File not found",
// as any deletion of a missing file; so is one that cannot go, with its own
// error, and the caller's place.
TEST(DeleteDirFileTest, DeletesAndAFailureIsFatal) {
  auto reported = [](const TestMachine& tm, const std::string& text) {
    for (int row = 1; row <= 25; ++row)
      if (tm.Row(row).find(text) != std::string::npos) return true;
    return false;
  };
  {
    TestMachine tm;
    tm.WritePrivateFile(console::kDirFile, "x");
    EXPECT_TRUE(tm.Run([&] { console::DeleteDirFile(tm.machine(), "Test"); }).returned);
    EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
    tm.KeyAt(100 * testsupport::kMs, testsupport::keys::Char('x'));  // "Hit any key"
    const auto r = tm.Run([&] { console::DeleteDirFile(tm.machine(), "Test"); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, pc::Dos::kFatalExitStatus);
    EXPECT_TRUE(reported(tm, "File not found in Test"));
  }
  {
    TestMachine tm;
    tm.machine().dos().private_disk().MakeDirectory(console::kDirFile);
    tm.KeyAt(100 * testsupport::kMs, testsupport::keys::Char('x'));
    const auto r = tm.Run([&] { console::DeleteDirFile(tm.machine(), "Test"); });
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(reported(tm, "Path/File access error in Test"));
  }
}

// The channel files and scan lists shipped as examples: CR LF line ends,
// and every line either a channel line whose digits and text agree, or a
// title that cannot be taken for one.
TEST(ExampleFilesTest, ChannelLinesAreWellFormed) {
  const std::filesystem::path examples = std::filesystem::path(__FILE__).parent_path() / "../../examples";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    const std::string name = entry.path().filename().string();
    const bool mem = entry.path().extension() == ".MEM";
    if (!mem && name.rfind("Y757", 0) != 0) continue;
    ++files;
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string contents = ss.str();
    ASSERT_GE(contents.size(), 2u);
    EXPECT_EQ(contents.substr(contents.size() - 2), "\r\n");
    int channels = 0;
    size_t at = 0;
    while (at < contents.size()) {
      const size_t end = contents.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const std::string line = contents.substr(at, end - at);
      at = end + 2;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      if (!console::IsChannelLine(line)) continue;
      ++channels;
      const std::string digits = console::FrequencyDigits(line);
      ASSERT_EQ(digits.size(), 8u) << line;
      // The text in MHz, written as 10 Hz units, is the digits.
      const double mhz = std::stod(console::FrequencyText(line));
      EXPECT_EQ(console::ToFrequencyDigits(static_cast<float>(mhz)), digits) << line;
      EXPECT_EQ(line.substr(8, 7), std::string(7, ' ')) << line;
      EXPECT_LE(line.size(), 59u) << line;
    }
    EXPECT_GT(channels, 0);
  }
  EXPECT_GE(files, 2);
}

}  // namespace
