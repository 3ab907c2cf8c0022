// A real rig started from what was remembered of it, on the virtual clock:
// the keeper reads the device's file into the tracked rig's start, a
// program is answered from it as from what was sent, the operator's --rig
// wins over it, the first set makes a part known again; and the keeper
// writes the file after changes, at most once a second, and at the end,
// with its notes. Every test has its own state directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/line/rig_line.h"
#include "host/rigctld/rigctld_session.h"
#include "host/state/rig_memory.h"
#include "host/state/rig_memory_keeper.h"
#include "support/session_on_line.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using rigsim::Knowledge;
using rigsim::Vfo;
using testsupport::kMs;
using testsupport::kSecond;

constexpr const char* kDevice = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// VFO B active on 14.200 MHz, VFO A on 7.100 MHz, VFO mode, split off.
RememberedRig OnB() {
  RememberedRig r;
  r.active = Vfo::B;
  r.active_vfo = 1'420'000;
  r.other_vfo = 710'000;
  r.mode = rigsim::Mode::Vfo;
  r.split = false;
  return r;
}

class RememberedRigTest : public ::testing::Test, protected testsupport::SessionOnLine {
 protected:
  fs::path Directory() const { return temp_.path() / "vorad"; }
  RigMemory Store() const {
    std::string why;
    auto device = RememberDevice(kDevice, "/", &why);
    EXPECT_TRUE(device) << why;
    return RigMemory(Directory(), *device);
  }
  // A keeper for kDevice whose file holds `rig` (nothing: no file).
  std::unique_ptr<RigMemoryKeeper> Keeper(const std::optional<RememberedRig>& rig, bool forget = false) {
    if (rig) {
      std::string error;
      EXPECT_TRUE(Store().Save(*rig, &error)) << error;
    }
    return std::make_unique<RigMemoryKeeper>(Store(), forget, "");
  }
  std::optional<RememberedRig> OnDisk() const {
    RigMemory store = Store();
    const RigMemory::Loaded loaded = store.Load();
    if (loaded.outcome != RigMemory::Outcome::Loaded) return std::nullopt;
    return loaded.rig;
  }
  std::string FileText() const {
    std::ifstream in(Store().path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The line to the rig, its tracked start made by `keeper` over what the
  // operator stated, and a program's session on it.
  void Start(RigMemoryKeeper& keeper, const rigsim::SwitchStatement& stated = {}) {
    RigLineConfig config;
    config.tracked_start = rigsim::StartOfRealRig(stated);
    trace_lines = keeper.Recall(config.tracked_start);
    Connect(config);
    keeper.Watch(&line->tracked());
    AlsoServe(&keeper);  // the host's wait serves the keeper too
  }

  testsupport::TempDir temp_{"vorad-remembered"};
  std::vector<std::string> trace_lines;
};

// What a program is told of a remembered rig, what --rig changes of it, and
// what the rig is sent: a read costs nothing, as for what was sent.
TEST_F(RememberedRigTest, AProgramIsAnsweredFromWhatWasRememberedAndTheOperatorsWordWins) {
  rigsim::SwitchStatement on_a;
  on_a.active = Vfo::A;
  rigsim::SwitchStatement split_on;
  split_on.split = true;
  struct Case {
    const char* name;
    std::optional<RememberedRig> remembered;
    rigsim::SwitchStatement stated;
    bool forget;
    std::vector<std::pair<std::string, std::string>> asked;  // line, answer
  } cases[] = {
      {"remembered", OnB(), {}, false,
       {{"f", "14200000\n"}, {"v", "VFOB\n"}, {"f VFOA", "7100000\n"}, {"s", "0\nVFOB\n"}}},
      // The letters stay with their frequencies; only the active one is his.
      {"stated VFO A", OnB(), on_a, false, {{"f", "7100000\n"}, {"v", "VFOA\n"}, {"f VFOB", "14200000\n"}}},
      {"stated split", OnB(), split_on, false, {{"s", "1\nVFOA\n"}, {"f", "14200000\n"}}},
      {"nothing remembered", std::nullopt, {}, false, {{"f", "RPRT -11\n"}, {"v", "RPRT -11\n"}}},
      {"--forget", OnB(), {}, true, {{"f", "RPRT -11\n"}, {"v", "RPRT -11\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Directory());
    auto keeper = Keeper(c.remembered, c.forget);
    Start(*keeper, c.stated);
    for (const auto& [asked, answer] : c.asked) EXPECT_EQ(Ask(asked), answer) << asked;
    RunUntil(now + 3 * kSecond);
    EXPECT_TRUE(port->wire.empty());
  }
}

// The first set makes its part known, and the panel tells the two apart;
// a step of a remembered frequency stays remembered.
TEST_F(RememberedRigTest, TheFirstSetMakesAPartKnownAgain) {
  auto keeper = Keeper(OnB());
  Start(*keeper);
  const rigsim::RigState& s = line->TrackedState();
  EXPECT_EQ(s.known.vfo[1], Knowledge::Remembered);
  EXPECT_EQ(s.known.active, Knowledge::Remembered);
  const auto panel = [&] { return line->PanelLines(0); };
  auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  };
  EXPECT_TRUE(has(panel(), " 14.20000~MHz  VFO B~"));
  EXPECT_TRUE(has(panel(), " A  7.10000~ *B 14.20000~"));
  EXPECT_TRUE(has(panel(), " split~ lock? clar?"));
  EXPECT_TRUE(has(panel(), " ~ remembered, may be turned since"));

  EXPECT_EQ(Ask("F 14250000"), "RPRT 0\n");
  EXPECT_EQ(s.known.vfo[1], Knowledge::Known);
  EXPECT_EQ(s.known.vfo[0], Knowledge::Remembered);
  EXPECT_EQ(Ask("f"), "14250000\n");
  EXPECT_TRUE(has(panel(), " 14.25000 MHz  VFO B~"));
  EXPECT_TRUE(has(panel(), " A  7.10000~ *B 14.25000"));

  // A/B: the rig is on A, as remembered; its frequency still rests on the
  // memory, and so does the step from it.
  EXPECT_EQ(Ask("V VFOA"), "RPRT 0\n");
  RunUntil(now + kSecond);
  EXPECT_EQ(s.active, Vfo::A);
  EXPECT_EQ(s.known.active, Knowledge::Remembered);
  EXPECT_EQ(Ask("f"), "7100000\n");
  EXPECT_EQ(s.known.vfo[0], Knowledge::Remembered);
}

// Nothing known of the rig's frequency: the panel says what makes it
// known; the first frequency sent takes the words away.
TEST_F(RememberedRigTest, AStartWithNothingRememberedSaysWhatToDo) {
  auto keeper = Keeper(std::nullopt);
  Start(*keeper);
  ASSERT_EQ(trace_lines.size(), 1u);
  EXPECT_EQ(trace_lines[0], "nothing remembered in " + Store().path().string() + " yet");
  const std::string hint = " The rig's state is unknown: tune";
  auto lines = line->PanelLines(25);
  EXPECT_LE(lines.size(), 25u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), hint), lines.end());
  // Where the terminal has no room for it, it is left out.
  lines = line->PanelLines(6);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), hint), lines.end());
  EXPECT_EQ(lines.size(), 6u);

  EXPECT_EQ(Ask("F 7050000"), "RPRT 0\n");
  lines = line->PanelLines(25);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), hint), lines.end());
  const auto notes = keeper->Finish();
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_EQ(OnDisk()->active_vfo, 705'000u);
}

// Writes after changes, never more than once a second, nothing while
// nothing changes, and the rest at the end.
TEST_F(RememberedRigTest, WritesAfterChangesAtMostOnceASecond) {
  auto keeper = Keeper(std::nullopt);
  Start(*keeper);
  RunUntil(now + 5 * kSecond);
  EXPECT_EQ(keeper->saves(), 0u) << "nothing known, nothing written";
  EXPECT_FALSE(fs::exists(Store().path()));

  // A frequency every 200 ms for three seconds, as a held key sends.
  const int64_t begin = now;
  for (int i = 0; i < 15; ++i) {
    session->FeedLine("F " + std::to_string(7'000'000 + i * 1000), now);
    RunUntil(begin + (i + 1) * 200 * kMs);
  }
  EXPECT_GE(keeper->saves(), 2u);
  EXPECT_LE(keeper->saves(), 4u);
  RunUntil(now + 2 * kSecond);
  EXPECT_EQ(OnDisk()->active_vfo, 701'400u) << "the last one, once things went quiet";
  const uint64_t saves = keeper->saves();
  RunUntil(now + 10 * kSecond);
  EXPECT_EQ(keeper->saves(), saves) << "nothing changed, nothing written";
  EXPECT_EQ(keeper->NextDeadline(), pc::kNever) << "an idle rig wakes nobody";

  // A change just before the end is written by Finish().
  EXPECT_EQ(Ask("F 7200000"), "RPRT 0\n");
  keeper->Finish();
  EXPECT_EQ(OnDisk()->active_vfo, 720'000u);
}

// A file not to be trusted is ignored with a note and stays until there
// is something to put in its place; --forget keeps the old file likewise;
// a write that fails is noted after exit.
TEST_F(RememberedRigTest, WhatIsNotTrustedOrNotWrittenIsNoted) {
  {
    SCOPED_TRACE("torn");
    auto keeper = Keeper(OnB());
    const std::string good = FileText();
    {
      std::ofstream torn(Store().path(), std::ios::binary | std::ios::trunc);
      torn << good.substr(0, good.size() / 2);
    }
    Start(*keeper);
    ASSERT_EQ(trace_lines.size(), 1u);
    EXPECT_EQ(trace_lines[0].rfind("ignored " + Store().path().string() + ": ", 0), 0u) << trace_lines[0];
    EXPECT_EQ(Ask("f"), "RPRT -11\n");
    RunUntil(now + 3 * kSecond);
    const auto notes = keeper->Finish();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], trace_lines[0]);
    EXPECT_NE(notes[1].find("tune once from the console"), std::string::npos) << notes[1];
    EXPECT_EQ(FileText(), good.substr(0, good.size() / 2)) << "nothing known: the file is left as it was";
  }
  {
    SCOPED_TRACE("--forget");
    auto keeper = Keeper(OnB(), /*forget=*/true);
    Start(*keeper);
    EXPECT_EQ(trace_lines[0], "not read at start (--forget): " + Store().path().string());
    RunUntil(now + 3 * kSecond);
    keeper->Finish();
    EXPECT_EQ(OnDisk(), OnB()) << "nothing new: the old file stays";
  }
  {
    SCOPED_TRACE("--forget, then a frequency");
    auto keeper = Keeper(OnB(), /*forget=*/true);
    Start(*keeper);
    EXPECT_EQ(Ask("F 3550000"), "RPRT 0\n");
    keeper->Finish();
    RememberedRig expected;
    expected.active_vfo = 355'000;
    EXPECT_EQ(OnDisk(), expected);
  }
  {
    // A file where the directory should be: no write can succeed, root's
    // included.
    SCOPED_TRACE("a write that fails");
    fs::remove_all(Directory());
    auto keeper = Keeper(std::nullopt);
    Start(*keeper);
    std::ofstream(Directory()) << "in the way\n";
    EXPECT_EQ(Ask("F 3550000"), "RPRT 0\n");
    RunUntil(now + 3 * kSecond);
    const auto notes = keeper->Finish();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "the rig's state is not remembered: cannot make " + Directory().string() + ": " +
                            std::strerror(ENOTDIR));
    EXPECT_EQ(keeper->saves(), 0u);
  }
}

// The simulator knows itself and keeps nothing; a bare pty is not
// remembered, and its trace says why.
TEST(RigMemoryKeeper, NoneForTheSimulatorAndNoFileForABarePty) {
  const testsupport::TempDir temp("vorad-keeper");
  EXPECT_EQ(KeeperForDevice(temp.path(), "", "sim", "/", false), nullptr);
  auto pty = KeeperForDevice(temp.path(), "", "/dev/pts/7", "/", false);
  ASSERT_NE(pty, nullptr);
  EXPECT_FALSE(pty->memory().enabled());
  rigsim::RigState start = rigsim::StartOfRealRig({});
  const auto lines = pty->Recall(start);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("/dev/pts/7 is a pty"), std::string::npos) << lines[0];
  EXPECT_EQ(start, rigsim::StartOfRealRig({}));
  auto no_home = KeeperForDevice(std::nullopt, "HOME is not set: the rig's state is not remembered", kDevice, "/",
                                 false);
  EXPECT_EQ(no_home->Recall(start), std::vector<std::string>{"HOME is not set: the rig's state is not remembered"});
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// Where the environment points the state, and what is said after exit of
// it: the directory used instead of one ignored, and that nothing is kept
// when there is no directory at all.
TEST(RigMemoryKeeper, TheNoteAfterExitSaysWhereTheStateWentOrWhyNowhere) {
  struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> notes;  // the first notes of Finish()
  } cases[] = {
      {{{"XDG_STATE_HOME", "/srv/state"}}, {}},
      {{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/op"}},
       {"XDG_STATE_HOME is not an absolute path: ignored; the rig's state is kept in /home/op/.local/state/vorad"}},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/op"}},
       {"XDG_STATE_HOME is empty: ignored; the rig's state is kept in /home/op/.local/state/vorad"}},
      {{}, {"nothing of the rig is remembered: neither XDG_STATE_HOME nor HOME is set: the rig's state is not "
            "remembered"}},
      {{{"XDG_STATE_HOME", "state"}},
       {"nothing of the rig is remembered: XDG_STATE_HOME is not an absolute path: ignored; HOME is not set: the "
        "rig's state is not remembered"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    std::string note;
    const auto directory = StateDirectory(
        [&c](const char* name) -> const char* {
          const auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        &note);
    auto keeper = KeeperForDevice(directory, note, kDevice, "/", false);
    ASSERT_NE(keeper, nullptr);
    // Never started: nothing is read or written, only said.
    EXPECT_EQ(keeper->Finish(), c.notes);
  }
}

}  // namespace
}  // namespace host
