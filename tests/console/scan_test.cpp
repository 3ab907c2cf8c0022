// The frequency-list scan: picking the list, the order and hold of the
// channels, pausing, stepping by hand, taking a channel, and the scratch
// file on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "channel_feature_fixture.h"
#include "console/channel_files.h"
#include "console/features.h"
#include "pc/dos.h"

namespace {

using channel_fixture::Fixture;
using channel_fixture::ChannelLine;
using channel_fixture::Frame;
using channel_fixture::TickAt;
using testsupport::kMs;
using testsupport::kSecond;
namespace keys = testsupport::keys;

// Channel k of the list is k + 1 MHz.
std::string Channel(int k) {
  const std::string mhz = std::to_string(k + 1);
  return ChannelLine("00" + mhz + "00000", " " + mhz + ".00000", "Channel " + std::to_string(k));
}
std::string ScanList(int n) {
  std::string text = "A scan list\r\n";
  for (int k = 0; k < n; ++k) text += Channel(k) + "\r\n" + "a comment line\r\n";
  return text;
}

class ScanTest : public ::testing::Test, public Fixture {
 protected:
  static constexpr int64_t kPick = 100 * kMs;

  testsupport::TestMachine::RunResult Scan() {
    return tm.Run([&] { console::ScanFrequencyList(state); });
  }
  // The channel index each set-frequency frame carries.
  std::vector<int> Shown() {
    std::vector<int> shown;
    for (const Frame& f : Frames()) {
      EXPECT_EQ(f.opcode(), channel_fixture::kSetFrequency);
      shown.push_back(std::stoi(f.Digits().substr(0, 3)) - 1);
    }
    return shown;
  }
  std::vector<int64_t> Ticks() {
    std::vector<int64_t> ticks;
    for (const Frame& f : Frames()) ticks.push_back(f.tick);
    return ticks;
  }
};

TEST_F(ScanTest, ChannelsInTurnTwoSecondsEachThenEnterTakesTheOneOnScreen) {
  tm.WriteFile("Y757A.LST", ScanList(5));
  tm.KeyAt(kPick, keys::Enter());  // picks entry 0
  // Enter while scanning only pauses: during the second round's channel 1.
  const int64_t pause = kPick + 13 * kSecond;
  tm.KeyAt(pause, keys::Enter());
  std::string row4, row5;
  tm.host().At(pause + 100 * kMs, [&] {
    row4 = Cells(4, 7, 14);
    row5 = Cells(5, 7, 44);
  });
  tm.KeyAt(pause + 1 * kSecond, keys::Enter());
  ASSERT_TRUE(Scan().returned);

  EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 2, 3, 4, 0, 1}));
  const std::vector<int64_t> ticks = Ticks();
  EXPECT_EQ(ticks[0], TickAt(kPick));
  for (size_t k = 1; k < ticks.size(); ++k) EXPECT_EQ(ticks[k] - ticks[k - 1], 36) << k;
  EXPECT_EQ(row4, " 2.00000");
  EXPECT_EQ(row5, "Channel 1" + std::string(29, ' '));
  EXPECT_EQ(tm.Attr(4, 7), 112);

  EXPECT_FLOAT_EQ(state.frequency, 2.0f);
  EXPECT_EQ(Cells(4, 7, 14), " 2.00000");
  EXPECT_EQ(Cells(5, 7, 44), std::string(38, ' '));
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(ScanTest, ArrowsShowTheIndexThenMoveIt) {
  const struct {
    const char* name;
    pc::KeyStroke key;
    std::vector<int> shown;
  } cases[] = {
      {"Down", keys::Down(), {2, 1, 0, 4, 3}},
      {"Up", keys::Up(), {2, 3, 4, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    fixture.tm.WriteFile("Y757A.LST", ScanList(5));
    fixture.tm.KeyAt(kPick, keys::Enter());
    // Paused while channel 1 is on screen: the index names channel 2.
    const int64_t pause = kPick + 3 * kSecond;
    fixture.tm.KeyAt(pause, keys::Char('p'));
    int64_t at = pause + 1 * kSecond;
    for (int press = 0; press < 5; ++press, at += 3 * kSecond) fixture.tm.KeyAt(at, c.key);
    fixture.tm.KeyAt(at, keys::Char('z'));  // ignored
    fixture.tm.KeyAt(at + 1 * kSecond, keys::Enter());
    ASSERT_TRUE(fixture.tm.Run([&] { console::ScanFrequencyList(fixture.state); }).returned);

    std::vector<int> shown;
    for (const Frame& f : fixture.Frames()) shown.push_back(std::stoi(f.Digits().substr(0, 3)) - 1);
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(std::vector<int>(shown.begin() + 2, shown.end()), c.shown);
    // Enter takes the channel on screen, not the one the index names.
    EXPECT_FLOAT_EQ(fixture.state.frequency, static_cast<float>(c.shown.back() + 1));
  }
}

TEST_F(ScanTest, KeyDuringAStepEndsItsHoldAndIsActedOn) {
  tm.WriteFile("Y757A.LST", ScanList(5));
  tm.KeyAt(kPick, keys::Enter());
  const int64_t pause = kPick + 1 * kSecond;
  tm.KeyAt(pause, keys::Char('p'));  // channel 0 on screen, index on 1
  const int64_t up = pause + 1 * kSecond;
  tm.KeyAt(up, keys::Up());                    // shows 1
  tm.KeyAt(up + 500 * kMs, keys::Up());        // cuts its hold short, shows 2
  tm.KeyAt(up + 4 * kSecond, keys::Space());   // resumes with 3
  tm.KeyAt(up + 5 * kSecond, keys::Char('p'));
  tm.KeyAt(up + 6 * kSecond, keys::Enter());
  ASSERT_TRUE(Scan().returned);
  EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Frames()[2].time, up + 500 * kMs);
  EXPECT_FLOAT_EQ(state.frequency, 4.0f);
}

TEST_F(ScanTest, EnterTakesTheFrequencyTextAsItStands) {
  const struct {
    const char* text;  // columns 16-23, the point in column 18
    float frequency;
  } cases[] = {
      {"  .     ", 0.0f},     // blank: no number
      {"ab.cdefg", 0.0f},     // not a number
      {" 1.8x000", 1.8f},     // the number ends where the text stops fitting
      {"35.00000", 35.0f},    // out of the rig's range: taken all the same
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture fixture;
    fixture.state.frequency = 14.2f;
    fixture.tm.WriteFile("Y757A.LST", ChannelLine("01420000", c.text, "odd text") + "\r\n");
    fixture.tm.KeyAt(kPick, keys::Enter());
    fixture.tm.KeyAt(kPick + 1 * kSecond, keys::Char('p'));
    fixture.tm.KeyAt(kPick + 2 * kSecond, keys::Enter());
    ASSERT_TRUE(fixture.tm.Run([&] { console::ScanFrequencyList(fixture.state); }).returned);
    EXPECT_EQ(fixture.state.frequency, c.frequency);
    EXPECT_EQ(fixture.Cells(4, 7, 14), c.text);
  }
}

TEST_F(ScanTest, ModifierAloneCutsTheHoldShortWithoutPausing) {
  tm.WriteFile("Y757A.LST", ScanList(3));
  tm.KeyAt(kPick, keys::Enter());
  const int64_t shift = kPick + 1 * kSecond;
  tm.KeyAt(shift, keys::ShiftAlone());
  tm.KeyAt(shift + 3 * kSecond, keys::Char('p'));
  tm.KeyAt(shift + 4 * kSecond, keys::Enter());
  ASSERT_TRUE(Scan().returned);
  EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Frames()[1].time, shift);
  EXPECT_EQ(Ticks()[2] - Ticks()[1], 36);
  EXPECT_FLOAT_EQ(state.frequency, 3.0f);
}

TEST_F(ScanTest, OneChannelIsSentEveryTwoSeconds) {
  tm.WriteFile("Y757A.LST", ScanList(1));
  tm.KeyAt(kPick, keys::Enter());
  tm.KeyAt(kPick + 7 * kSecond, keys::Char('p'));
  tm.KeyAt(kPick + 8 * kSecond, keys::Enter());
  ASSERT_TRUE(Scan().returned);
  EXPECT_EQ(Shown(), (std::vector<int>{0, 0, 0, 0}));
  const std::vector<int64_t> ticks = Ticks();
  for (size_t k = 1; k < ticks.size(); ++k) EXPECT_EQ(ticks[k] - ticks[k - 1], 36) << k;
}

TEST_F(ScanTest, EscInThePickChangesNothing) {
  tm.WriteFile("Y757A.LST", ScanList(5));
  state.frequency = 14.2f;
  FillScreen();
  std::vector<std::string> before;
  for (int row = 1; row <= 25; ++row) before.push_back(tm.Row(row));
  struct {
    std::string title, entry;
    uint8_t corner = 0, frame_attr = 0, bar_attr = 0, inside_attr = 0, track = 0, track_attr = 0;
  } seen;
  tm.host().At(50 * kMs, [&] {
    seen.title = Cells(6, 37, 44);
    seen.corner = tm.Char(6, 15);
    seen.frame_attr = tm.Attr(6, 15);
    seen.entry = Cells(7, 16, 27);
    seen.bar_attr = tm.Attr(7, 16);
    seen.inside_attr = tm.Attr(8, 16);
    seen.track = tm.Char(16, 18);  // column 17 holds the thumb
    seen.track_attr = tm.Attr(16, 18);
  });
  tm.KeyAt(kPick, keys::Esc());
  ASSERT_TRUE(Scan().returned);
  EXPECT_EQ(seen.title, "Scanning");
  EXPECT_EQ(seen.corner, 254);
  EXPECT_EQ(seen.frame_attr, 18);
  EXPECT_EQ(seen.entry, "Y757A   .LST");
  EXPECT_EQ(seen.bar_attr, 113);    // the entries' 23, halves exchanged
  EXPECT_EQ(seen.inside_attr, 23);
  EXPECT_EQ(seen.track, 177);
  EXPECT_EQ(seen.track_attr, 23);
  EXPECT_TRUE(tm.com1().bytes().empty());
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(tm.Row(row), before[static_cast<size_t>(row - 1)]) << row;
  EXPECT_EQ(tm.Attr(6, 15), 0x1E);
  EXPECT_FLOAT_EQ(state.frequency, 14.2f);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(ScanTest, NoScanListOffersAnEmptyWindowToLeave) {
  tm.WriteFile("HF.MEM", Channel(0) + "\r\n");
  std::string title;
  tm.host().At(50 * kMs, [&] { title = Cells(6, 37, 44); });
  tm.KeyAt(kPick, keys::Enter());  // picks nothing
  tm.KeyAt(kPick + 100 * kMs, keys::Esc());
  ASSERT_TRUE(Scan().returned);
  EXPECT_EQ(title, "Scanning");
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

TEST_F(ScanTest, ListWithoutChannelsReturnsAtOnce) {
  tm.WriteFile("Y757A.LST", ScanList(5));
  tm.WriteFile("Y757B.LST", "Only a title\r\nand a comment\r\n");
  tm.KeyAt(kPick, keys::Down());
  tm.KeyAt(kPick + 50 * kMs, keys::Enter());  // entry 1, Y757B
  ASSERT_TRUE(Scan().returned);
  EXPECT_TRUE(tm.com1().bytes().empty());
  EXPECT_EQ(state.channel_lines.count(), 0);
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
}

// Two consoles in one directory, which also holds a file of the user's
// called DIRFILE. While this one offers its pick list, the other lists the
// channel files, leaves its menu with Esc, and then lists them again and
// loads one; this one then picks its list and takes a channel. Each has a
// scratch file of its own: neither meets the other's, and the user's
// DIRFILE is neither replaced nor taken away.
TEST_F(ScanTest, TwoConsolesInOneDirectoryEachHaveTheirOwnScratchFile) {
  tm.WriteFile("Y757A.LST", ScanList(5));
  tm.WriteFile("AB.MEM", Channel(0) + "\r\n");
  tm.WriteFile(console::kDirFile, "the user's own notes\r\n");
  Fixture other(&tm.files());
  std::vector<testsupport::TestMachine::RunResult> other_runs;
  tm.host().At(kPick / 2, [&] {
    other.tm.KeyAt(other.tm.host().Now() + 100 * kMs, keys::Esc());
    other_runs.push_back(other.tm.Run([&] { console::LoadMemories(other.state); }));
    other.tm.KeyAt(other.tm.host().Now() + 100 * kMs, keys::Enter());
    other_runs.push_back(other.tm.Run([&] { console::LoadMemories(other.state); }));
  });
  tm.KeyAt(kPick, keys::Enter());
  tm.KeyAt(kPick + 5 * kSecond, keys::Space());  // pauses on channel 2
  tm.KeyAt(kPick + 6 * kSecond, keys::Enter());
  const auto r = Scan();
  ASSERT_EQ(other_runs.size(), 2u);
  EXPECT_TRUE(other_runs[0].returned);
  EXPECT_TRUE(other_runs[1].returned);
  ASSERT_TRUE(r.returned) << "exit status " << r.status;
  EXPECT_EQ(other.Frames().size(), 5u);  // the channel's frequency and its store
  EXPECT_FLOAT_EQ(state.frequency, 3.0f);
  EXPECT_TRUE(state.link.is_open());
  EXPECT_EQ(tm.ReadFile(console::kDirFile), "the user's own notes\r\n");
  EXPECT_FALSE(tm.PrivateFileExists(console::kDirFile));
  EXPECT_FALSE(other.tm.PrivateFileExists(console::kDirFile));
}

// The scratch file goes with the program on the ways out that are not the
// scan's own: a signal in the pick list, while scanning or while paused,
// and the fatal report of a scan list that is gone when it is opened.
TEST_F(ScanTest, ScratchFileGoesWhenTheProgramEndsDuringTheScan) {
  const struct {
    const char* name;
    int64_t signal_at;  // 0: the list is taken away before it is opened
  } cases[] = {
      {"SignalInThePickList", 50 * kMs},
      {"SignalWhileScanning", kPick + 3 * kSecond},
      {"SignalWhilePaused", kPick + 5 * kSecond},
      {"ListGoneBeforeOpening", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    fixture.tm.WriteFile("Y757A.LST", ScanList(5));
    bool listed = false;
    fixture.tm.host().At(50 * kMs - 1, [&] { listed = fixture.tm.PrivateFileExists(console::kDirFile); });
    if (c.signal_at) {
      fixture.tm.host().At(c.signal_at, [&] { fixture.tm.host().RequestTermination(SIGTERM); });
    } else {
      fixture.tm.host().At(50 * kMs, [&] { fixture.tm.RemoveFile("Y757A.LST"); });
      fixture.tm.KeyAt(kPick + 100 * kMs, keys::Char('x'));  // "Hit any key to return to system"
    }
    fixture.tm.KeyAt(kPick, keys::Enter());
    fixture.tm.KeyAt(kPick + 4 * kSecond, keys::Space());  // pauses
    const auto r = fixture.tm.Run([&] { console::ScanFrequencyList(fixture.state); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.signal, c.signal_at ? SIGTERM : 0);
    if (!c.signal_at) {
      EXPECT_EQ(r.status, pc::Dos::kFatalExitStatus);
    }
    EXPECT_TRUE(listed);
    EXPECT_FALSE(fixture.tm.PrivateFileExists(console::kDirFile));
    EXPECT_FALSE(fixture.state.link.is_open());
  }
}

TEST_F(ScanTest, ChannelsBeyondTheListAreNotKept) {
  std::string text;
  for (int k = 0; k < 105; ++k) text += Channel(k % 9) + "\r\n";
  tm.WriteFile("Y757A.LST", text);
  tm.KeyAt(kPick, keys::Enter());
  tm.KeyAt(kPick + 1 * kSecond, keys::Char('p'));
  // Back from the first channel wraps to the last one kept.
  tm.KeyAt(kPick + 2 * kSecond, keys::Down());  // shows 1
  tm.KeyAt(kPick + 5 * kSecond, keys::Down());  // shows 0
  tm.KeyAt(kPick + 8 * kSecond, keys::Down());  // shows 100
  tm.KeyAt(kPick + 11 * kSecond, keys::Enter());
  ASSERT_TRUE(Scan().returned);
  EXPECT_EQ(state.channel_lines.count(), 101);
  EXPECT_EQ(Shown(), (std::vector<int>{0, 1, 0, 100 % 9}));
}

}  // namespace
