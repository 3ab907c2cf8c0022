// The console following other programs, with the real line to the rig and
// the simulator behind it, on the virtual clock: whatever the timing of a
// program's change against the operator's keys, the screen and the rig end
// on the same frequency, an entry the operator accepts is what the rig holds,
// and the console's own commands on their way stand over an older change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "console/features.h"
#include "host/line/rig_line.h"
#include "host/devices/sim_backend.h"
#include "rigsim/cat_protocol.h"
#include "rigsim/ft757_model.h"
#include "support/console_on_rig_line.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testsupport::kMs;
using testsupport::kRigCharacter;
using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

const std::filesystem::path kExamples = VORAD_EXAMPLES;

// The simulated rig behind a port that holds each byte `latency` before it
// goes on the wire, one character time after the one before, as a USB
// adapter's buffer does: the line sees a backlog while it drains. With no
// latency it holds nothing, as the simulator alone.
class HoldingPort : public ComBackend {
 public:
  explicit HoldingPort(int64_t latency) : latency_(latency) {}

  void Transmit(uint8_t byte, int64_t time) override {
    if (latency_ == 0) {
      wire_.push_back(byte);
      sim_.Transmit(byte, time);
      return;
    }
    const int64_t at = std::max(time + latency_, last_out_ + kRigCharacter);
    last_out_ = at;
    held_.push_back({byte, at});
  }
  void LineSettingsChanged(const pc::LineSettings& s) override { sim_.LineSettingsChanged(s); }
  void NoteSource(std::string_view from) override { sim_.NoteSource(from); }
  int64_t NextDeadline() const override {
    return held_.empty() ? sim_.NextDeadline() : std::min(held_.front().at, sim_.NextDeadline());
  }
  void Service(pc::Uart8250& uart, int64_t now) override {
    while (!held_.empty() && held_.front().at <= now) {
      wire_.push_back(held_.front().byte);
      sim_.Transmit(held_.front().byte, held_.front().at);
      held_.pop_front();
    }
    if (sim_.NextDeadline() <= now) sim_.Service(uart, now);
  }
  size_t Backlog() const override { return held_.size(); }
  SimBackend& sim() { return sim_; }
  // Set-frequency commands the port put on the wire, whole with their
  // line end, however the rig read them.
  size_t FrequenciesSent() const {
    size_t n = 0;
    for (size_t at = 0; at + 7 <= wire_.size(); ++at)
      n += wire_[at + 4] == 0x0A && wire_[at + 5] == 0x0D && wire_[at + 6] == 0x0A;
    return n;
  }

 private:
  struct Held {
    uint8_t byte;
    int64_t at;
  };
  const int64_t latency_;
  SimBackend sim_;
  std::deque<Held> held_;
  int64_t last_out_ = 0;
  std::vector<uint8_t> wire_;
};

// The console on the line to the rig over the holding port, with the
// example help file.
class Fixture : public testsupport::ConsoleOnRigLine<HoldingPort> {
 public:
  Fixture(int64_t frame_gap, int64_t latency)
      : ConsoleOnRigLine(std::make_unique<HoldingPort>(latency), frame_gap) {
    std::ifstream in(kExamples / "FTHELP.TXT", std::ios::binary);
    tm_.WriteFile("FTHELP.TXT", std::string(std::istreambuf_iterator<char>(in), {}));
  }

  void At(int64_t time, std::function<void()> action) { tm_.host().At(time, std::move(action)); }
  // Another program sets the rig's frequency (in 10 Hz units) at `time`.
  void ProgramSetsAt(int64_t time, uint32_t tens_of_hz) {
    At(time, [this, tens_of_hz] {
      RigRequest r;
      r.source = "rigctld 127.0.0.1:4000";
      r.next_block = [tens_of_hz, sent = false](const rigsim::RigState&) mutable -> std::optional<RigBlock> {
        if (std::exchange(sent, true)) return std::nullopt;
        return rigsim::FrequencyBlock(tens_of_hz);
      };
      r.done = [this](bool ok, const rigsim::RigState&) { answers_.push_back(ok); };
      EXPECT_NE(line_.Submit(std::move(r)), 0u);
    });
  }
  // Another program's one-block command (an opcode without parameters).
  void ProgramSendsAt(int64_t time, uint8_t opcode) {
    At(time, [this, opcode] {
      RigRequest r;
      r.source = "rigctld 127.0.0.1:4000";
      r.next_block = [opcode, sent = false](const rigsim::RigState&) mutable -> std::optional<RigBlock> {
        if (std::exchange(sent, true)) return std::nullopt;
        return RigBlock{0, 0, 0, 0, opcode};
      };
      r.done = [this](bool ok, const rigsim::RigState&) { answers_.push_back(ok); };
      EXPECT_NE(line_.Submit(std::move(r)), 0u);
    });
  }

  void Run(int64_t tail = 3 * kSecond) {
    tm_.host().SetTimeLimit(time_ + tail);
    const auto r = tm_.Run([this] { console::RunConsole(state_); });
    EXPECT_TRUE(r.exhausted) << "the console ended early";
    port_->sim().model().AdvanceTo(tm_.host().Now() + kSecond);
  }

  const std::vector<bool>& answers() const { return answers_; }
  // The tuned-frequency display of fine tuning.
  std::string Tuned() const { return tm_.Row(4).substr(28, 9); }
  // What the display shows for a frequency in 10 Hz units.
  static std::string Shown(uint32_t tens_of_hz) {
    std::string text = console::DecimalText(static_cast<float>(static_cast<double>(tens_of_hz) / 100000.0));
    text.resize(9, ' ');
    return text;
  }
  std::vector<std::string> Tunings() const {
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.kind == rigsim::EventKind::Command && e.words.starts_with("SET FREQ"))
        out.push_back(e.words + (e.from.empty() ? "" : " (program)"));
    return out;
  }
  size_t Count(std::string_view prefix) const {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const rigsim::Event& e) {
      return e.kind == rigsim::EventKind::Command && e.words.starts_with(prefix);
    }));
  }

 private:
  std::vector<bool> answers_;
};

constexpr uint32_t k705 = 705'000;  // a program's F 7050000

struct Line {
  const char* what;
  int64_t frame_gap;
  int64_t latency;  // of the port
};
const Line kLines[] = {
    {"paced, a port that holds nothing", kDefaultFrameGap, 0},
    {"back to back, a port that holds nothing", 0, 0},
    {"paced, a port that holds 30 ms", kDefaultFrameGap, 30 * kMs},
    {"back to back, a port that holds 30 ms", 0, 30 * kMs},
};

// The operator accepts an entry while, or just after, another program tunes
// the rig. A change the rig read before the entry's frequency went out is
// older: the entry stands, and N goes on from it. One after it is newer: the
// console follows it. Either way the screen and the rig agree.
TEST(FollowTheRig, AnAcceptedEntryStandsOverAnOlderChange) {
  for (const Line& line : kLines) {
    for (const int64_t offset_ms : {-600, -200, -40, -10, -1, 0, 1, 5, 10, 20, 40, 200}) {
      SCOPED_TRACE(std::string(line.what) + ", the program " + std::to_string(offset_ms) + " ms after Enter");
      Fixture s(line.frame_gap, line.latency);
      s.Keys("8");
      s.Key(keys::Enter());
      const int64_t enter = s.now();
      s.ProgramSetsAt(enter + offset_ms * kMs, k705);
      std::string before_n;
      s.Wait(kSecond);
      s.At(s.now(), [&] { before_n = s.Tuned(); });
      s.Keys("n");
      s.Run();
      // Back to back, a block jammed against a line end is misread, the
      // program's as well as the console's: the rig and the line misread
      // alike, and the screen still agrees with them.
      if (line.frame_gap > 0) {
        ASSERT_EQ(s.answers(), std::vector<bool>{true});
      }
      const std::vector<std::string> tunings = s.Tunings();
      const auto program = std::find(tunings.begin(), tunings.end(), "SET FREQ 7.05000 (program)");
      const auto entry = std::find(tunings.begin(), tunings.end(), "SET FREQ 14.20000");
      ASSERT_NE(entry, tunings.end());
      if (offset_ms < 0 && line.frame_gap > 0) {
        EXPECT_LT(program, entry) << ::testing::PrintToString(tunings);
      }
      if (program < entry) {
        // The entry was accepted after the change: it stands on the screen
        // and in the rig, and the step goes on from it.
        EXPECT_NE(before_n, " 7.05    ");
        EXPECT_EQ(s.rig().vfo[0], 1'420'001u);
      } else if (program != tunings.end()) {
        EXPECT_EQ(before_n, " 7.05    ");
        EXPECT_EQ(s.rig().vfo[0], 705'001u);
      }
      EXPECT_EQ(s.Tuned(), Fixture::Shown(s.rig().vfo[0]));
      EXPECT_EQ(s.line().TrackedState().Operating(), s.rig().vfo[0]);
    }
  }
}

// Two steps a held key's 33 ms apart, and a program's change around them:
// the second step may still wait behind the quiet time when the program's
// block goes out, and then goes after it. The screen shows what the rig
// ends on, whatever the timing. (Back to back, steps 33 ms apart are
// misread by the rig whatever anybody follows: the line end of one runs into
// the next within the rig's block timeout.)
TEST(FollowTheRig, StepsOnTheirWayStandOverAProgramsChange) {
  for (const Line& line : kLines) {
    if (line.frame_gap == 0) continue;
    for (int64_t offset_ms = -30; offset_ms <= 200; offset_ms += 10) {
      SCOPED_TRACE(std::string(line.what) + ", the program " + std::to_string(offset_ms) + " ms after the second N");
      Fixture s(line.frame_gap, line.latency);
      s.Keys("8\r");
      s.Key(keys::Char('n'));
      s.Key(keys::Char('n'), 33 * kMs);
      s.ProgramSetsAt(s.now() + offset_ms * kMs, k705);
      s.Wait(kSecond);
      s.Run();
      ASSERT_EQ(s.answers(), std::vector<bool>{true});
      const uint32_t held = s.rig().vfo[0];
      EXPECT_TRUE(held == 705'000u || held == 1'420'002u) << held;
      EXPECT_EQ(s.Tuned(), Fixture::Shown(held)) << ::testing::PrintToString(s.Tunings());
      EXPECT_EQ(s.line().TrackedState().Operating(), held);
    }
  }
}

// A key and a program's change in the same instant: the step goes on from
// the rig's frequency, the change being taken in after the key came.
TEST(FollowTheRig, AStepGoesOnFromAChangeThatCameWithItsKey) {
  Fixture s(kDefaultFrameGap, 0);
  s.Keys("8\r");
  s.Wait(kSecond);
  s.ProgramSetsAt(s.now(), k705);
  s.Key(keys::Char('n'), 0);
  s.Run();
  EXPECT_EQ(s.rig().vfo[0], 705'001u) << ::testing::PrintToString(s.Tunings());
  EXPECT_EQ(s.Tuned(), " 7.05001 ");
}

// The scan's Enter takes the channel on screen over a program's change
// made while the scan was paused: item 8 then goes on from the channel.
TEST(FollowTheRig, TheScansEnterTakesTheChannelOverAProgramsChange) {
  Fixture s(kDefaultFrameGap, 0);
  s.tm().WriteFile("Y757A.LST", "01410000       14.10000 one\r\n01420000       14.20000 two\r\n");
  s.Keys("s\r");
  s.Key(keys::Char('p'), 500 * kMs);  // pauses during channel 0's hold
  s.ProgramSetsAt(s.now() + kSecond, k705);
  s.Key(keys::Enter(), 2 * kSecond);
  s.Keys("8n");
  s.Run();
  EXPECT_EQ(s.tm().Row(4).substr(6, 8), "14.10000");
  EXPECT_EQ(s.rig().vfo[0], 1'410'001u) << ::testing::PrintToString(s.Tunings());
  EXPECT_EQ(s.Tuned(), " 14.10001");
}

// Back to back, nothing stands in for a frequency: each step goes out, also
// on a port that holds bytes, where the steps of a quick hand queue up.
// Paced, the waiting ones are stood in for, and the rig reads what the
// screen shows.
TEST(FollowTheRig, EveryFrequencyGoesOutBackToBack) {
  for (const int64_t gap : {int64_t{0}, kDefaultFrameGap}) {
    SCOPED_TRACE(gap);
    Fixture s(gap, 50 * kMs);
    s.Keys("8\r");
    for (int i = 0; i < 20; ++i) s.Key(keys::Char('n'), i == 0 ? kSecond : 33 * kMs);
    s.Run(5 * kSecond);
    if (gap == 0) {
      EXPECT_EQ(s.line().stood_in(), 0u);
      EXPECT_EQ(s.port().FrequenciesSent(), 21u);
    } else {
      EXPECT_GT(s.line().stood_in(), 0u);
      EXPECT_LT(s.port().FrequenciesSent(), 21u);
      EXPECT_EQ(s.Tuned(), Fixture::Shown(s.rig().vfo[0]));
    }
  }
}

// A program's MR/VFO while the console steps the memories waits until the
// stepping ends: every up command steps a channel, none moves VFO A.
TEST(FollowTheRig, AProgramsModeChangeWaitsForMemoryStepping) {
  Fixture s(kDefaultFrameGap, 0);
  s.Keys("2[");
  bool group_open = false;
  s.ProgramSendsAt(s.now() + 4 * kSecond, 0x02);
  s.At(s.now() + 5 * kSecond, [&] { group_open = s.line().ConsoleGroupOpen(); });
  s.Key(keys::Char('x'), 10 * kSecond);
  s.Run();
  EXPECT_TRUE(group_open);
  EXPECT_EQ(s.answers(), std::vector<bool>{true});
  EXPECT_EQ(s.rig().vfo[0], 700'000u);
  EXPECT_EQ(s.rig().mode, rigsim::Mode::Vfo);
  EXPECT_GE(s.Count("UP"), 4u);
  EXPECT_EQ(s.rig().channel, static_cast<int>(s.Count("UP") % 10));
  // The program's MR/VFO came after the last up command.
  size_t last_up = 0, program = 0;
  for (size_t i = 0; i < s.events().size(); ++i) {
    if (s.events()[i].words.starts_with("UP")) last_up = i;
    if (!s.events()[i].from.empty()) program = i;
  }
  EXPECT_GT(program, last_up);
}

// A damaged channel line sends no frequency and stores nothing: its memory
// keeps what it had, and the next line goes into the next channel.
TEST(FollowTheRig, ADamagedChannelLineLeavesItsMemoryAlone) {
  Fixture s(kDefaultFrameGap, 0);
  s.tm().WriteFile("AB.MEM", "-1-1-1-1        -.-----\r\n01420000       14.20000 two\r\n");
  s.Keys("]");
  s.Key(keys::Enter());
  s.Wait(12 * kSecond);
  s.Run();
  const rigsim::RigState start;
  EXPECT_EQ(s.rig().memory[0], start.memory[0]);
  EXPECT_EQ(s.rig().memory[1], 1'420'000u);
  EXPECT_EQ(s.rig().vfo[0], 1'420'000u);
  EXPECT_EQ(s.rig().channel, 2);
  EXPECT_EQ(s.rig().mode, rigsim::Mode::Vfo);
  EXPECT_EQ(s.Count("V>M"), 1u);
}

}  // namespace
}  // namespace host
