// Files the console did not write and cannot trust: help files past the
// viewer's limits, channel files that are binary, enormous or hold
// a sign, a file of the user's called DIRFILE, a scratch file that cannot
// be written, directories whose names look like channel files, and a
// keyboard buffer filled faster than it is read. Whatever they hold, the console keeps working, sends only whole
// frames and leaves other files alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "channel_feature_fixture.h"
#include "console/channel_files.h"
#include "console/features.h"
#include "console_session.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/ram_disk.h"

namespace {

using channel_fixture::Fixture;
using channel_fixture::ChannelLine;
using channel_fixture::Frame;
using consoletest::CommandBytes;
using consoletest::Concat;
using consoletest::ConsoleSession;
using consoletest::FrequencyBytes;
using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

const std::string kChannel1 = ChannelLine("01420000", "14.20000", "20 m calling");
const std::string kChannel2 = ChannelLine("00710000", " 7.10000", "40 m");

// Opcodes of a memory being stored after its frequency: V=>M, MR/VFO, up,
// MR/VFO.
const std::vector<uint8_t> kStoreOpcodes = {3, 2, 7, 2};

std::vector<std::string> Screen(const TestMachine& tm) {
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) rows.push_back(tm.Row(row));
  return rows;
}

bool ScreenHolds(const TestMachine& tm, const std::string& text) {
  for (const std::string& row : Screen(tm))
    if (row.find(text) != std::string::npos) return true;
  return false;
}

// Every byte on the wire belongs to a whole, well-formed frame: four
// packed-BCD bytes with a decimal digit in each nibble, an opcode of the
// rig's, CR LF.
void ExpectWholeFrames(const std::vector<uint8_t>& wire) {
  ASSERT_EQ(wire.size() % 7, 0u);
  for (size_t at = 0; at < wire.size(); at += 7) {
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_LE(wire[at + k] >> 4, 9) << "frame at byte " << at;
      EXPECT_LE(wire[at + k] & 15, 9) << "frame at byte " << at;
    }
    EXPECT_GE(wire[at + 4], 1) << "frame at byte " << at;
    EXPECT_LE(wire[at + 4], 11) << "frame at byte " << at;
    EXPECT_EQ(wire[at + 5], 13) << "frame at byte " << at;
    EXPECT_EQ(wire[at + 6], 10) << "frame at byte " << at;
  }
}

// --- Help files past the viewer's limits -------------------------------------

TEST(BadHelpFile, FiveHundredLinesAndOneOfTwoHundredCharacters) {
  TestMachine tm;
  console::ConsoleState state(tm.machine());
  std::string text;
  for (int i = 1; i <= 500; ++i) {
    const std::string line = "Help line " + std::to_string(i);
    text += (i == 3 ? line + std::string(200 - line.size(), '=') : line) + "\r\n";
  }
  tm.WriteFile("FTHELP.TXT", text);
  ASSERT_TRUE(tm.Run([&] { console::LoadHelp(state); }).returned);
  ASSERT_EQ(state.help_lines.count(), 451);
  EXPECT_EQ(state.help_lines[2], "Help line 3" + std::string(69, '='));
  EXPECT_EQ(state.help_lines[450], "Help line 451");

  // The viewer pages through all that was kept: the cut line fills the
  // screen's width, End shows the last 21 lines, and PgDn there is refused.
  std::string third_row, top, bottom;
  int bells_at_end = -1;
  tm.host().At(500 * kMs, [&] { third_row = tm.Row(4); });
  tm.KeyAt(1 * kSecond, keys::End());
  tm.host().At(1500 * kMs, [&] {
    top = tm.Row(2);
    bottom = tm.Row(22);
  });
  tm.KeyAt(2 * kSecond, keys::PgDn());
  tm.host().At(2500 * kMs, [&] { bells_at_end = tm.host().bells(); });
  tm.KeyAt(3 * kSecond, keys::Esc());
  tm.host().SetTimeLimit(10 * kSecond);
  ASSERT_TRUE(tm.Run([&] { console::ShowHelp(state); }).returned);
  EXPECT_EQ(third_row, state.help_lines[2]);
  EXPECT_EQ(top.substr(0, 14), "Help line 431 ");
  EXPECT_EQ(bottom.substr(0, 14), "Help line 451 ");
  EXPECT_EQ(bells_at_end, 1);
}

// --- Channel files that are not what they should be --------------------------

class BadChannelFileTest : public ::testing::Test, public Fixture {
 protected:
  // Loads the only .MEM file; true when the load came back to its caller.
  bool LoadOnly(const std::string& contents) {
    tm.WriteFile("AB.MEM", contents);
    tm.KeyAt(100 * kMs, keys::Enter());
    return tm.Run([&] { console::LoadMemories(state); }).returned;
  }
  std::vector<uint8_t> Opcodes() {
    std::vector<uint8_t> ops;
    for (const Frame& f : Frames()) ops.push_back(f.opcode());
    return ops;
  }
  std::vector<std::string> FrequencyDigits() {
    std::vector<std::string> digits;
    for (const Frame& f : Frames())
      if (f.opcode() == channel_fixture::kSetFrequency) digits.push_back(f.Digits());
    return digits;
  }
};

struct ShapeCase {
  const char* name;
  std::string contents;
  std::vector<uint8_t> opcodes;          // every frame's, in order
  std::vector<std::string> frequencies;  // what the set-frequency frames carry
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Stored(int channels, bool with_frequency = true) {
  std::vector<uint8_t> ops;
  for (int k = 0; k < channels; ++k) {
    if (with_frequency) ops.push_back(channel_fixture::kSetFrequency);
    // One by one, not inserted as a range: GCC 12 warns falsely there (-Warray-bounds).
    for (uint8_t op : kStoreOpcodes) ops.push_back(op);
  }
  return ops;
}

class BadChannelFileShape : public BadChannelFileTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(BadChannelFileShape, StoresWhatItsChannelLinesGive) {
  const ShapeCase& c = GetParam();
  ASSERT_TRUE(LoadOnly(c.contents));
  EXPECT_EQ(Opcodes(), c.opcodes);
  EXPECT_EQ(FrequencyDigits(), c.frequencies);
  ExpectWholeFrames(tm.com1().Values());
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BadChannelFileShape,
    ::testing::Values(
        // An editor that wrote LF alone: its lines read as CR LF lines do.
        ShapeCase{"LfOnlyBehindATitle", "HF channels\n" + kChannel1 + "\n" + kChannel2 + "\n", Stored(2),
                  {"01420000", "00710000"}},
        // CR LF and LF mixed in one file.
        ShapeCase{"LfAndCrLfMixed", kChannel1 + "\n" + kChannel2 + "\r\n", Stored(2), {"01420000", "00710000"}},
        // A line far past the reader's 32767 characters is read to its end and
        // the next line is read as usual.
        ShapeCase{"FortyThousandCharacterLine", std::string(40000, 'x') + "\r\n" + kChannel2 + "\r\n",
                  Stored(1), {"00710000"}},
        ShapeCase{"FortyThousandCharacterChannelLine",
                  kChannel1 + std::string(40000, 'd') + "\r\n" + kChannel2 + "\r\n", Stored(2),
                  {"01420000", "00710000"}},
        // A minus sign gives a pair outside 0-99, which has no BCD byte: that
        // channel's frequency frame is not sent at all, and neither is V=>M,
        // which would store whatever the VFO held. The steps on to the next
        // channel still go, so the next line lands in the channel after.
        ShapeCase{"MinusSignInTheDigits",
                  ChannelLine("-1420000", "14.20000", "damaged") + "\r\n" + kChannel2 + "\r\n",
                  Concat({{2, 7, 2}, Stored(1)}), {"00710000"}},
        ShapeCase{"NulsAndCtrlZ",
                  std::string("\0", 1) + kChannel1 + "\r\n\x1A" + kChannel2 + "\r\n", Stored(1),
                  {"01420000"}}),
    [](const ::testing::TestParamInfo<ShapeCase>& row) { return std::string(row.param.name); });

// A channel file and a scan list as a Linux editor writes them, LF alone
// at each line end, against the same files with CR LF: the same commands go
// to the rig at the same times.
TEST(LineEnds, LfFilesSendWhatCrLfFilesSend) {
  const std::vector<std::string> lines = {"Title line", kChannel1, "", kChannel2, "-- end --"};
  struct Case {
    const char* what;
    const char* file;
    std::function<void(Fixture&)> run;
    std::vector<std::string> frequencies;  // the first set-frequency frames
  } cases[] = {
      {"a channel file, Load M", "AB.MEM",
       [](Fixture& b) {
         b.tm.KeyAt(100 * kMs, keys::Enter());
         ASSERT_TRUE(b.tm.Run([&] { console::LoadMemories(b.state); }).returned);
       },
       {"01420000", "00710000"}},
      {"a scan list, the scan", "Y757A.LST",
       [](Fixture& b) {
         b.tm.KeyAt(100 * kMs, keys::Enter());
         b.tm.host().SetTimeLimit(9 * kSecond);
         EXPECT_TRUE(b.tm.Run([&] { console::ScanFrequencyList(b.state); }).exhausted);
       },
       {"01420000", "00710000", "01420000", "00710000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<testsupport::SerialRecorder::Byte>> wires;
    for (const char* line_end : {"\r\n", "\n"}) {
      Fixture b;
      std::string contents;
      for (const std::string& line : lines) contents += line + line_end;
      b.tm.WriteFile(c.file, contents);
      c.run(b);
      std::vector<std::string> sent;
      for (const Frame& f : b.Frames())
        if (f.opcode() == channel_fixture::kSetFrequency) sent.push_back(f.Digits());
      sent.resize(std::min(sent.size(), c.frequencies.size()));
      EXPECT_EQ(sent, c.frequencies) << "line end " << (line_end[0] == '\r' ? "CR LF" : "LF");
      wires.push_back(b.tm.com1().bytes());
    }
    ASSERT_EQ(wires[0].size(), wires[1].size());
    for (size_t i = 0; i < wires[0].size(); ++i) {
      EXPECT_EQ(wires[0][i].value, wires[1][i].value) << "byte " << i;
      EXPECT_EQ(wires[0][i].time, wires[1][i].time) << "byte " << i;
    }
  }
}

// Random bytes, every value among them, CR, LF, NUL and Ctrl-Z included:
// whatever lines they make, only whole frames leave and the load comes back.
TEST_F(BadChannelFileTest, BinaryFileSendsOnlyWholeFrames) {
  std::mt19937 random(757);
  auto byte = [&] {
    auto c = static_cast<char>(random() % 256);
    if (c == 26 && random() % 16 != 0) c = '.';  // a few Ctrl-Z, not at once
    if (random() % 3 == 0) c = static_cast<char>('0' + random() % 10);
    return c;
  };
  // Runs of random bytes with a CR and, mostly, a point where a channel
  // line has them, so that many of the lines reach the frames.
  std::string contents;
  for (int run = 0; run < 200; ++run) {
    for (int i = 0; i < 17; ++i) contents.push_back(byte());
    contents.push_back(random() % 4 == 0 ? byte() : '.');
    for (int i = 0; i < 20; ++i) contents.push_back(byte());
    contents.push_back('\r');
  }
  ASSERT_TRUE(LoadOnly(contents));
  ExpectWholeFrames(tm.com1().Values());
  EXPECT_GT(Frames().size(), 100u);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(BadChannelFileTest, HundredFiftyChannelsAreAllStoredInOrder) {
  std::string contents = "A long channel file\r\n";
  std::vector<std::string> digits;
  for (int k = 0; k < 150; ++k) {
    const int khz = 1800 + 10 * k;  // 1.800 MHz upwards
    char d[9], text[9];
    std::snprintf(d, sizeof d, "%03d%05d", khz / 1000, (khz % 1000) * 100);
    std::snprintf(text, sizeof text, "%2d.%05d", khz / 1000, (khz % 1000) * 100);
    digits.push_back(d);
    contents += ChannelLine(d, text, "channel " + std::to_string(k)) + "\r\n";
  }
  tm.host().SetTimeLimit(3600 * kSecond);
  ASSERT_TRUE(LoadOnly(contents));
  // The file is read as it is stored, so no list limits it.
  EXPECT_EQ(FrequencyDigits(), digits);
  EXPECT_EQ(Opcodes(), Stored(150));
}

// A frequency that the scan cannot send is still shown; the scan goes on
// with the next channel.
TEST_F(BadChannelFileTest, ScanShowsAChannelItCannotSendAndGoesOn) {
  tm.WriteFile("Y757A.LST", kChannel1 + "\r\n" + ChannelLine("01-10000", " 1.10000", "damaged") +
                                "\r\n" + kChannel2 + "\r\n");
  std::string shown;
  tm.KeyAt(100 * kMs, keys::Enter());
  tm.host().At(100 * kMs + 3 * kSecond, [&] { shown = Cells(5, 7, 13); });
  tm.KeyAt(100 * kMs + 5 * kSecond, keys::Space());  // pauses on channel 2
  tm.KeyAt(100 * kMs + 5500 * kMs, keys::Enter());
  ASSERT_TRUE(tm.Run([&] { console::ScanFrequencyList(state); }).returned);
  EXPECT_EQ(shown, "damaged");
  EXPECT_EQ(FrequencyDigits(), (std::vector<std::string>{"01420000", "00710000"}));
  ExpectWholeFrames(tm.com1().Values());
  EXPECT_FLOAT_EQ(state.frequency, 7.1f);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

// --- The scratch file and what the listing finds ------------------------------

// A file or a directory of the user's called DIRFILE, in a directory the
// user may write to or not (made here by the disk's write protection, since
// the tests run as root): the console's scratch file is its own, so the
// features offer the files that are there, never what the user's DIRFILE
// holds, and leave it as it was.
TEST(UsersOwnDirfile, IsNeitherReadNorReplacedNorTakenAway) {
  const std::string stale =
      "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n"
      "GONE     MEM            31 12-20-26  5:10a\r\n"
      "Y757GONE LST            31 12-20-26  5:10a\r\n";
  const struct {
    const char* name;
    bool scan;
    bool a_directory;
    bool write_protected;
  } cases[] = {
      {"FileWithLoad", false, false, false},
      {"FileWithScanNotWritable", true, false, true},
      {"DirectoryWithLoadNotWritable", false, true, true},
      {"DirectoryWithScan", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    TestMachine& tm = fixture.tm;
    tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
    tm.WriteFile("Y757A.LST", kChannel1 + "\r\n");
    if (c.a_directory) {
      tm.disk().MakeDirectory(console::kDirFile);
    } else {
      tm.WriteFile(console::kDirFile, stale);
    }
    if (c.write_protected) tm.disk().WriteProtect(std::errc::permission_denied);
    std::vector<std::string> offered;
    tm.host().At(50 * kMs, [&] {
      for (int row = 1; row <= 25; ++row) offered.push_back(tm.Row(row));
    });
    tm.KeyAt(100 * kMs, c.scan ? keys::Esc() : keys::Enter());
    ASSERT_TRUE(tm.Run([&] {
      if (c.scan) {
        console::ScanFrequencyList(fixture.state);
      } else {
        console::LoadMemories(fixture.state);
      }
    }).returned);
    tm.disk().WriteProtect(std::errc());
    const std::string first = c.scan ? offered[6].substr(15, 12) : offered[10].substr(8, 12);
    EXPECT_EQ(first, c.scan ? "Y757A   .LST" : "AB      .MEM");
    for (const std::string& row : offered) EXPECT_EQ(row.find("GONE"), std::string::npos) << row;
    EXPECT_EQ(fixture.Frames().size(), c.scan ? 0u : 5u);
    if (c.a_directory) {
      EXPECT_TRUE(tm.disk().RemoveDirectory(console::kDirFile));
    } else {
      EXPECT_EQ(tm.ReadFile(console::kDirFile), stale);
    }
    EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
  }
}

// The listing cannot be written: the scratch file's disk refuses it, or is
// full. An old DIRFILE naming files long gone is never read: each feature
// comes back with nothing sent, the screen as it was, and a note of the
// cause that a key takes away.
struct UnwritableCase {
  const char* name;
  bool scan;
  bool full;  // otherwise: the disk refuses to create the file
  const char* cause;
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableListing : public BadChannelFileTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableListing, OffersNothingOldAndSaysWhy) {
  const UnwritableCase& c = GetParam();
  tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
  tm.WriteFile("CD.MEM", kChannel2 + "\r\n");
  tm.WriteFile("Y757A.LST", kChannel1 + "\r\n");
  const std::string stale =
      "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n"
      "CD       MEM            31 12-20-26  5:10a\r\n"
      "GONE     MEM            31 12-20-26  5:10a\r\n"
      "Y757GONE LST            31 12-20-26  5:10a\r\n";
  pc::RamDisk& scratch = tm.machine().dos().private_disk();
  tm.WritePrivateFile(console::kDirFile, stale);
  if (c.full) {
    scratch.SetCapacity(stale.size());
  } else {
    scratch.WriteProtect(std::errc::permission_denied);
  }
  FillScreen();
  const std::vector<std::string> before = Screen(tm);
  const int cursor_row = tm.CursorRow();
  const int cursor_column = tm.CursorColumn();

  std::vector<std::string> shown;
  tm.host().At(50 * kMs, [&] { shown = Screen(tm); });
  tm.KeyAt(100 * kMs, keys::Char('x'));
  tm.host().SetTimeLimit(10 * kSecond);
  const auto r = tm.Run([&] {
    if (c.scan) {
      console::ScanFrequencyList(state);
    } else {
      console::LoadMemories(state);
    }
  });
  ASSERT_TRUE(r.returned);

  auto holds = [](const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows)
      if (row.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(holds(shown, "The list of files could not be made:"));
  EXPECT_TRUE(holds(shown, c.cause)) << c.cause;
  for (const char* old : {"GONE", "CD      .MEM", "AB      .MEM", "Scanning", "File creation error",
                          "Insufficient disk space"})
    EXPECT_FALSE(holds(shown, old)) << old;
  EXPECT_EQ(Screen(tm), before);
  EXPECT_EQ(tm.CursorRow(), cursor_row);
  EXPECT_EQ(tm.CursorColumn(), cursor_column);
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_TRUE(state.link.is_open());
  EXPECT_FALSE(tm.host().HasPendingEvents());  // the key was taken by the note
  // A file that could not be replaced is left as it was; one cut short is
  // taken away.
  if (c.full) {
    EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
  } else {
    EXPECT_EQ(tm.ReadPrivateFile(console::kDirFile), stale);
  }

  // Once the listing can be written again, the files that are there are
  // offered as usual.
  scratch.WriteProtect(std::errc());
  scratch.SetCapacity(pc::RamDisk::kDefaultCapacity);
  tm.KeyAt(tm.host().Now() + 100 * kMs, keys::Esc());
  std::string first_entry;
  tm.host().At(tm.host().Now() + 50 * kMs, [&] { first_entry = c.scan ? Cells(7, 16, 27) : Cells(11, 9, 20); });
  ASSERT_TRUE(tm.Run([&] {
    if (c.scan) {
      console::ScanFrequencyList(state);
    } else {
      console::LoadMemories(state);
    }
  }).returned);
  EXPECT_EQ(first_entry, c.scan ? "Y757A   .LST" : "AB      .MEM");
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

INSTANTIATE_TEST_SUITE_P(
    Listings, UnwritableListing,
    ::testing::Values(UnwritableCase{"LoadWithTheScratchDiskRefusing", false, false, "DIRFILE: Permission denied"},
                      UnwritableCase{"ScanWithTheScratchDiskRefusing", true, false, "DIRFILE: Permission denied"},
                      UnwritableCase{"LoadWithTheScratchDiskFull", false, true, "DIRFILE: No space left on device"},
                      UnwritableCase{"ScanWithTheScratchDiskFull", true, true, "DIRFILE: No space left on device"}),
    [](const ::testing::TestParamInfo<UnwritableCase>& row) { return std::string(row.param.name); });

// DOS lists a directory called OLD.MEM among the .MEM files, so the menu
// offers it (MEMORIES, without the extension, is not listed). The other
// files load as usual; the directory itself cannot be read, which is the
// fatal report of a file that cannot be opened: nothing is sent and the
// link is released.
TEST_F(BadChannelFileTest, DirectoriesNamedLikeChannelFiles) {
  tm.disk().MakeDirectory("OLD.MEM");
  tm.disk().MakeDirectory("MEMORIES");
  tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
  std::vector<std::string> menu;
  uint8_t bottom_corner = 0;
  tm.host().At(50 * kMs, [&] {
    for (int row = 11; row <= 12; ++row) menu.push_back(Cells(row, 9, 20));
    bottom_corner = tm.Char(13, 8);
  });
  tm.KeyAt(100 * kMs, keys::Enter());
  ASSERT_TRUE(tm.Run([&] { console::LoadMemories(state); }).returned);
  EXPECT_EQ(menu[0], "AB      .MEM");
  EXPECT_EQ(menu[1], "OLD     .MEM");
  EXPECT_EQ(bottom_corner, 211);  // the frame's bottom edge: two names
  EXPECT_EQ(FrequencyDigits(), std::vector<std::string>{"01420000"});

  tm.com1().Clear();
  tm.KeyAt(tm.host().Now() + 100 * kMs, keys::Char('o'));
  tm.KeyAt(tm.host().Now() + 200 * kMs, keys::Char('x'));  // "Hit any key to return to system"
  const auto r = tm.Run([&] { console::LoadMemories(state); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, pc::Dos::kFatalExitStatus);
  EXPECT_TRUE(ScreenHolds(tm, "Path/File access error in LoadMemories OLD     .MEM"));
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_FALSE(state.link.is_open());
  EXPECT_TRUE(tm.FileExists("OLD.MEM"));
}

// --- The keyboard buffer ------------------------------------------------------

// Sixteen keys at one moment (a paste into the terminal) while a load keeps
// the console busy: the buffer holds fifteen, the sixteenth rings the bell,
// and the main menu then acts on the fifteen in the order typed.
TEST(FullKeyboardBuffer, SixteenthKeyRingsAndTheFifteenAreKept) {
  ConsoleSession s;
  s.tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
  s.PageOn();
  s.Type("]");
  s.Key(keys::Enter());
  const std::string pasted = "123456790A123456";
  const int64_t paste = s.time + 300 * kMs;  // during the load's first pause
  for (char c : pasted) s.tm.KeyAt(paste, keys::Char(c));
  s.time = paste + 10 * kSecond;
  int bells_after_paste = -1;
  s.tm.host().At(paste + 1 * kMs, [&] { bells_after_paste = s.tm.host().bells(); });
  ASSERT_TRUE(s.Run().exhausted);

  EXPECT_EQ(bells_after_paste, 1);
  EXPECT_EQ(s.tm.host().bells(), 1);
  std::vector<uint8_t> expected = FrequencyBytes("01420000");
  for (uint8_t op : kStoreOpcodes) expected = Concat({expected, CommandBytes(op)});
  for (uint8_t op : std::initializer_list<uint8_t>{1, 2, 3, 4, 7, 8, 9, 11, 6, 5, 1, 2, 3, 4, 7})
    expected = Concat({expected, CommandBytes(op)});
  EXPECT_EQ(s.Sent(), expected);
}

}  // namespace
