// Loading the rig's memories from a channel file: the file menu, the frames
// of each channel and their timing, the screen during and after, and the
// scratch file on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "channel_feature_fixture.h"
#include "console/channel_files.h"
#include "console/features.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace {

using channel_fixture::Fixture;
using channel_fixture::ChannelLine;
using channel_fixture::Frame;
using channel_fixture::TickAt;
using testsupport::kMs;
using testsupport::kSecond;
namespace keys = testsupport::keys;

using Bytes = std::vector<uint8_t>;

const std::string kChannel1 = ChannelLine("01420000", "14.20000", "Example channel");
const std::string kChannel2 = ChannelLine("00710000", " 7.10000", "40 m short");
// A frequency below 10 MHz written without its leading blank: point in
// column 17, not a channel line.
const std::string kMisaligned = ChannelLine("00350000", "3.50000 ", "skipped");

class LoadMemoriesTest : public ::testing::Test, public Fixture {
 protected:
  testsupport::TestMachine::RunResult Load() {
    return tm.Run([&] { console::LoadMemories(state); });
  }
  std::vector<std::string> Screen() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= 25; ++row) rows.push_back(tm.Row(row));
    return rows;
  }
  std::vector<uint8_t> Opcodes() {
    std::vector<uint8_t> ops;
    for (const Frame& f : Frames()) ops.push_back(f.opcode());
    return ops;
  }
};

TEST_F(LoadMemoriesTest, ProgramsEachChannelOnTheClock) {
  tm.WriteFile("AB.MEM", "Channels for the test\r\n" + kChannel1 + "\r\n" + kMisaligned + "\r\n" +
                             kChannel2 + "\r\n");
  FillScreen();
  const std::vector<std::string> before = Screen();

  struct Seen {
    std::string menu_row, frequency, description, second_description;
    uint8_t corner = 0, corner_attr = 0, bar_attr = 0, text_attr = 0;
  } seen;
  tm.host().At(50 * kMs, [&] {
    seen.corner = tm.Char(10, 8);
    seen.corner_attr = tm.Attr(10, 8);
    seen.menu_row = Cells(11, 9, 20);
    seen.bar_attr = tm.Attr(11, 9);
  });
  const int64_t enter = 100 * kMs;
  tm.KeyAt(enter, keys::Enter());
  tm.host().At(enter + 500 * kMs, [&] {
    seen.frequency = Cells(4, 7, 14);
    seen.description = Cells(5, 7, 21);
    seen.text_attr = tm.Attr(5, 7);
  });
  tm.host().At(enter + 6 * kSecond, [&] { seen.second_description = Cells(5, 7, 42); });

  ASSERT_TRUE(Load().returned);

  EXPECT_EQ(seen.corner, 214);
  EXPECT_EQ(seen.corner_attr, 117);
  EXPECT_EQ(seen.menu_row, "AB      .MEM");
  EXPECT_EQ(seen.bar_attr, 126);
  EXPECT_EQ(seen.frequency, "14.20000");
  EXPECT_EQ(seen.description, "Example channel");
  EXPECT_EQ(seen.text_attr, 112);
  // The first channel's longer description was erased before the second.
  EXPECT_EQ(seen.second_description, "40 m short" + std::string(26, ' '));

  const std::vector<Frame> frames = Frames();
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{10, 3, 2, 7, 2, 10, 3, 2, 7, 2}));
  EXPECT_EQ(frames[0].bytes, (Bytes{0x00, 0x00, 0x42, 0x01, 10, 13, 10}));
  EXPECT_EQ(frames[5].bytes, (Bytes{0x00, 0x00, 0x71, 0x00, 10, 13, 10}));
  for (size_t k : {1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u})
    EXPECT_EQ(frames[k].bytes, (Bytes{0, 0, 0, 0, frames[k].opcode(), 13, 10})) << k;
  // The frequency goes at once; every later frame one second (18 ticks)
  // after the one before, the next channel after a fifth second.
  EXPECT_LT(frames[0].time - enter, 1 * kMs);
  for (size_t k = 1; k < frames.size(); ++k) EXPECT_EQ(frames[k].tick - frames[k - 1].tick, 18) << k;
  EXPECT_EQ(frames[5].tick - frames[0].tick, 90);

  // Rows 4 and 5 come back from column 7 to 21 only; the last erase of the
  // description leaves columns 22 to 42 of row 5 blank.
  std::vector<std::string> expected = before;
  expected[4].replace(21, 21, std::string(21, ' '));
  EXPECT_EQ(Screen(), expected);
  for (int column = 22; column <= 42; ++column) EXPECT_EQ(tm.Attr(5, column), 112) << column;
  EXPECT_EQ(tm.Attr(5, 21), 0x1E);
  EXPECT_EQ(tm.Attr(12, 8), 0x1E);  // under the menu
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(LoadMemoriesTest, KeyShortensOnePauseAndWaitsForTheMenu) {
  tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
  const int64_t enter = 100 * kMs;
  const int64_t key = enter + 300 * kMs;
  tm.KeyAt(enter, keys::Enter());
  tm.KeyAt(key, keys::Char('x'));
  ASSERT_TRUE(Load().returned);

  const std::vector<Frame> frames = Frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{10, 3, 2, 7, 2}));
  EXPECT_EQ(frames[1].time, key);
  for (size_t k = 2; k < frames.size(); ++k) EXPECT_EQ(frames[k].tick - frames[k - 1].tick, 18) << k;
  // The key did not stop the load and is still there for the main menu.
  std::string left;
  tm.Run([&] { left = pc::PollKey(m()); });
  EXPECT_EQ(left, "x");
}

TEST_F(LoadMemoriesTest, EscInTheMenuChangesNothing) {
  tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
  tm.WriteFile("CD.MEM", kChannel2 + "\r\n");
  FillScreen();
  const std::vector<std::string> before = Screen();
  tm.KeyAt(100 * kMs, keys::Esc());
  ASSERT_TRUE(Load().returned);
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_EQ(Screen(), before);
  EXPECT_EQ(tm.Attr(13, 21), 0x1E);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(LoadMemoriesTest, HotLetterChoosesTheFile) {
  tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
  tm.WriteFile("CD.MEM", kChannel2 + "\r\n");
  tm.KeyAt(100 * kMs, keys::Char('c'));
  ASSERT_TRUE(Load().returned);
  const std::vector<Frame> frames = Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].Digits(), "00710000");
}

TEST_F(LoadMemoriesTest, NoChannelFileReturnsAtOnce) {
  tm.WriteFile("HF.TXT", kChannel1 + "\r\n");
  FillScreen();
  const std::vector<std::string> before = Screen();
  // No keys: a menu would wait for one and run out of script.
  ASSERT_TRUE(Load().returned);
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_EQ(Screen(), before);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(LoadMemoriesTest, FileWithoutChannelLinesSendsNothing) {
  tm.WriteFile("AB.MEM", "A title\r\n" + kMisaligned + "\r\n\r\n");
  FillScreen();
  const std::vector<std::string> before = Screen();
  tm.KeyAt(100 * kMs, keys::Enter());
  ASSERT_TRUE(Load().returned);
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_EQ(Screen(), before);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(LoadMemoriesTest, MoreFilesThanRowsOfferTheFirstFourteen) {
  for (int k = 1; k <= 16; ++k) {
    // Appended, not "text" + a temporary: GCC 12 warns falsely there (-Wrestrict).
    const std::string two = std::string(k < 10 ? "0" : "").append(std::to_string(k));
    const std::string text = std::string(k < 10 ? " " : "").append(std::to_string(k)) + ".00000";
    tm.WriteFile("F" + two + ".MEM", ChannelLine("0" + two + "00000", text, "file " + two) + "\r\n");
  }
  FillScreen();
  std::string last_row, bottom_row;
  uint8_t corner = 0;
  tm.KeyAt(100 * kMs, keys::End());
  tm.host().At(150 * kMs, [&] {
    last_row = Cells(24, 9, 20);
    corner = tm.Char(25, 8);
    bottom_row = Cells(25, 8, 21);
  });
  tm.KeyAt(200 * kMs, keys::Enter());
  ASSERT_TRUE(Load().returned);
  EXPECT_EQ(last_row, "F14     .MEM");
  EXPECT_EQ(corner, 211);
  EXPECT_EQ(static_cast<uint8_t>(bottom_row.back()), 189);
  const std::vector<Frame> frames = Frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].Digits(), "01400000");
}

TEST_F(LoadMemoriesTest, FileGoneBeforeOpeningIsFatal) {
  tm.WriteFile("AB.MEM", kChannel1 + "\r\n");
  tm.host().At(50 * kMs, [&] { tm.RemoveFile("AB.MEM"); });
  tm.KeyAt(100 * kMs, keys::Enter());
  tm.KeyAt(200 * kMs, keys::Char('x'));  // "Hit any key to return to system"
  const auto r = Load();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, pc::Dos::kFatalExitStatus);
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_FALSE(state.link.is_open());
  bool reported = false;
  for (int row = 1; row <= 25; ++row)
    reported = reported || tm.Row(row).find("File not found in LoadMemories AB      .MEM") != std::string::npos;
  EXPECT_TRUE(reported);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

// The scratch file goes with the program on the ways out that are not the
// load's own: a signal in the file menu or while the channels are stored
// (the fatal report is the test above).
TEST_F(LoadMemoriesTest, ScratchFileGoesWhenTheProgramEndsDuringTheLoad) {
  const struct {
    const char* name;
    int64_t signal_at;
  } cases[] = {
      {"SignalInTheFileMenu", 50 * kMs},
      {"SignalWhileStoring", 2 * kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    fixture.tm.WriteFile("AB.MEM", kChannel1 + "\r\n" + kChannel2 + "\r\n");
    bool listed = false;
    fixture.tm.host().At(c.signal_at - 1, [&] { listed = fixture.tm.PrivateFileExists(console::kDirFile); });
    fixture.tm.host().At(c.signal_at, [&] { fixture.tm.host().RequestTermination(SIGTERM); });
    fixture.tm.KeyAt(100 * kMs, keys::Enter());
    const auto r = fixture.tm.Run([&] { console::LoadMemories(fixture.state); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(listed);
    EXPECT_FALSE(fixture.tm.PrivateFileExists(console::kDirFile));
    EXPECT_FALSE(fixture.state.link.is_open());
  }
}

}  // namespace
