/*
 * Feeds Ft757Model raw serial bytes at chosen times and checks the state, events and panel text
 * that come of them. The model gathers bytes into blocks of five, the last being the opcode, and
 * drops a part-filled block when the timeout passes without another byte. FeedBytes returns the
 * time for the next call, so a test can chain calls with time moving forward. A Recorder has to be
 * attached before the bytes are fed, or their events are missed. The later tests start from a
 * state that is partly unknown and check what the blocks make known.
 */
#include "rigsim/ft757_model.h"

#include <gtest/gtest.h>

#include <functional>

namespace rigsim {
namespace {

constexpr int64_t kMs = 1'000'000;
// Times are in nanoseconds: 11 bits at 4800 a second take 2,291,666.67 ns, cut to a whole number.
constexpr int64_t kCharacter = 2'291'666;  // 4800 baud, 8N2: 11 bits

// Feeds `bytes` one character time apart from `start`; returns the time
// after the last.
int64_t FeedBytes(Ft757Model& rig, const std::vector<uint8_t>& bytes, int64_t start, std::string_view from = {}) {
  // The first byte arrives at `start` itself, so a seven-byte frame fed from 0 has its last byte
  // at 6 character times and returns 7.
  int64_t t = start;
  for (uint8_t b : bytes) {
    // `from` names the sender of the byte; left empty, the panel shows the block's bytes,
    // otherwise the sender's name.
    rig.Feed(b, t, from);
    t += kCharacter;
  }
  return t;
}

// The console's frame for an opcode with zero parameters, CR LF behind it.
std::vector<uint8_t> Frame(uint8_t opcode, std::array<uint8_t, 4> params = {0, 0, 0, 0}) {
  // The result is seven bytes, two more than a block, so the CR LF stays held in the model until
  // the timeout or further bytes take it.
  return {params[0], params[1], params[2], params[3], opcode, 0x0D, 0x0A};
}

struct Recorder {
  explicit Recorder(Ft757Model& rig) {
    // The handler keeps this object's address, so a Recorder must stay where it is and live as
    // long as the rig is being fed.
    rig.SetEventHandler([this](const Event& e) { events.push_back(e); });
  }
  std::vector<Event> events;
};

// Built from a default state, so a case that assigns it to its start state discards the
// frequencies and memories of `base` as well.
RigState InMemoryMode(int channel) {
  RigState s;
  s.mode = Mode::Memory;
  s.channel = channel;
  return s;
}

// Every opcode against a known state: what changes, and what the rig says.
TEST(Ft757ModelTest, EachBlockChangesTheStateAsThePanelWould) {
  // The two VFOs and memory 3 hold different frequencies (14.2, 7.1 and 21.2 MHz), so a copy or
  // swap that goes the wrong way shows up in the comparison.
  RigState base;
  base.vfo = {1'420'000, 710'000};
  base.memory[3] = 2'120'000;
  base.channel = 3;

  // A null `before` starts from `base` as it stands; a null `change` means the block must leave
  // the whole state as it was.
  struct Case {
    const char* name;
    std::function<void(RigState&)> before;  // on top of `base`
    // The frequency pairs read backwards from the fourth byte: 78 56 34 02 gives 02 34 56 78,
    // which is 2,345,678 tens of hertz or 23.45678 MHz.
    RigBlock block;
    // A 500 kHz step is 50,000 units and is clamped to the range: 2,980,000 would go to 3,030,000
    // and stops at 2,999,999. Down from 80,000 would reach 30,000 and stops at 50,000. Only a step
    // that begins on the limit itself is ignored.
    std::function<void(RigState&)> change;  // expected effect on the state
    EventKind kind;
    std::string words;
  } cases[] = {
      {"split on", nullptr, {0, 0, 0, 0, 0x01}, [](RigState& s) { s.split = true; },
       EventKind::Command, "SPLIT ON"},
      {"split off", [](RigState& s) { s.split = true; }, {0, 0, 0, 0, 0x01},
       [](RigState& s) { s.split = false; }, EventKind::Command, "SPLIT OFF"},
      {"mr/vfo to memory", nullptr, {0, 0, 0, 0, 0x02}, [](RigState& s) { s.mode = Mode::Memory; },
       EventKind::Command, "MR/VFO: MR CH 3"},
      {"mr/vfo back", [](RigState& s) { s.mode = Mode::Memory; }, {0, 0, 0, 0, 0x02},
       [](RigState& s) { s.mode = Mode::Vfo; }, EventKind::Command, "MR/VFO: VFO A"},
      {"vfo to memory", nullptr, {0, 0, 0, 0, 0x03}, [](RigState& s) { s.memory[3] = 1'420'000; },
       EventKind::Command, "V>M CH 3 14.20000"},
      {"dial lock", nullptr, {0, 0, 0, 0, 0x04}, [](RigState& s) { s.lock = true; },
       EventKind::Command, "LOCK ON"},
      {"vfo a/b", nullptr, {0, 0, 0, 0, 0x05}, [](RigState& s) { s.active = Vfo::B; },
       EventKind::Command, "A/B: VFO B"},
      {"memory to vfo", nullptr, {0, 0, 0, 0, 0x06}, [](RigState& s) { s.vfo[0] = 2'120'000; },
       EventKind::Command, "M>V CH 3 21.20000"},
      {"memory to vfo b", [](RigState& s) { s.active = Vfo::B; }, {0, 0, 0, 0, 0x06},
       [](RigState& s) { s.vfo[1] = 2'120'000; }, EventKind::Command, "M>V CH 3 21.20000"},
      {"up 500k", nullptr, {0, 0, 0, 0, 0x07}, [](RigState& s) { s.vfo[0] = 1'470'000; },
       EventKind::Command, "UP 14.70000"},
      {"down 500k", nullptr, {0, 0, 0, 0, 0x08}, [](RigState& s) { s.vfo[0] = 1'370'000; },
       EventKind::Command, "DOWN 13.70000"},
      {"up stops at the top", [](RigState& s) { s.vfo[0] = 2'980'000; }, {0, 0, 0, 0, 0x07},
       [](RigState& s) { s.vfo[0] = kHighestFrequency; }, EventKind::Command, "UP 29.99999"},
      {"up at the top", [](RigState& s) { s.vfo[0] = kHighestFrequency; }, {0, 0, 0, 0, 0x07},
       nullptr, EventKind::Ignored, "UP ignored: top of range"},
      {"down stops at the bottom", [](RigState& s) { s.vfo[0] = 80'000; }, {0, 0, 0, 0, 0x08},
       [](RigState& s) { s.vfo[0] = kLowestFrequency; }, EventKind::Command, "DOWN 0.50000"},
      {"down at the bottom", [](RigState& s) { s.vfo[0] = kLowestFrequency; }, {0, 0, 0, 0, 0x08},
       nullptr, EventKind::Ignored, "DOWN ignored: bottom of range"},
      {"up in memory mode", [](RigState& s) { s.mode = Mode::Memory; }, {0, 0, 0, 0, 0x07},
       [](RigState& s) { s.channel = 4; }, EventKind::Command, "UP CH 4"},
      {"up wraps 9 to 0", [](RigState& s) { s = InMemoryMode(9); }, {0, 0, 0, 0, 0x07},
       [](RigState& s) { s.channel = 0; }, EventKind::Command, "UP CH 0"},
      {"down wraps 0 to 9", [](RigState& s) { s = InMemoryMode(0); }, {0, 0, 0, 0, 0x08},
       [](RigState& s) { s.channel = 9; }, EventKind::Command, "DOWN CH 9"},
      {"clarifier", nullptr, {0, 0, 0, 0, 0x09}, [](RigState& s) { s.clarifier = true; },
       EventKind::Command, "CLAR ON"},
      {"set frequency", nullptr, {0x00, 0x00, 0x42, 0x01, 0x0A},
       [](RigState& s) { s.vfo[0] = 1'420'000; }, EventKind::Command, "SET FREQ 14.20000"},
      {"set frequency, every digit", nullptr, {0x78, 0x56, 0x34, 0x02, 0x0A},
       [](RigState& s) { s.vfo[0] = 2'345'678; }, EventKind::Command, "SET FREQ 23.45678"},
      {"set frequency on vfo b", [](RigState& s) { s.active = Vfo::B; },
       {0x00, 0x00, 0x05, 0x00, 0x0A}, [](RigState& s) { s.vfo[1] = 50'000; }, EventKind::Command,
       "SET FREQ 0.50000"},
      {"set frequency in memory mode", [](RigState& s) { s.mode = Mode::Memory; },
       {0x00, 0x00, 0x42, 0x01, 0x0A}, nullptr, EventKind::Ignored,
       "SET FREQ 14.20000 ignored: memory mode"},
      {"set frequency with bad bcd", nullptr, {0x00, 0x0A, 0x42, 0x01, 0x0A}, nullptr,
       EventKind::Ignored, "SET FREQ ignored: bad BCD"},
      {"set frequency above the range", nullptr, {0x00, 0x00, 0x00, 0x03, 0x0A}, nullptr,
       EventKind::Ignored, "SET FREQ 30.00000 ignored: out of range"},
      {"set frequency below the range", nullptr, {0x99, 0x99, 0x04, 0x00, 0x0A}, nullptr,
       EventKind::Ignored, "SET FREQ 0.49999 ignored: out of range"},
      {"swap vfo and memory", nullptr, {0, 0, 0, 0, 0x0B},
       [](RigState& s) {
         // The words of the event give the frequency the VFO holds after the swap, the one that
         // was in memory.
         s.vfo[0] = 2'120'000;
         s.memory[3] = 1'420'000;
       },
       EventKind::Command, "V<>M CH 3 21.20000"},
      {"opcode 00", nullptr, {0, 0, 0, 0, 0x00}, nullptr, EventKind::Unknown, "unknown opcode 00"},
      {"opcode 0C", nullptr, {0, 0, 0, 0, 0x0C}, nullptr, EventKind::Unknown, "unknown opcode 0C"},
      {"opcode FF", nullptr, {0, 0, 0, 0, 0xFF}, nullptr, EventKind::Unknown, "unknown opcode FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigState start = base;
    if (c.before) c.before(start);
    // A new rig for each case, so that no held bytes or switches carry over from the one before.
    Ft757Model rig;
    rig.set_state(start);
    Recorder rec(rig);
    FeedBytes(rig, {c.block.begin(), c.block.end()}, 10 * kMs);

    // Worked out from the start state, so a change to a field the case does not mention fails the
    // comparison too.
    RigState expected = start;
    if (c.change) c.change(expected);
    EXPECT_EQ(rig.state(), expected);
    // An assertion that stops the test, because the lines below index the first event.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].kind, c.kind);
    EXPECT_EQ(rec.events[0].words, c.words);
    EXPECT_EQ(rec.events[0].bytes, std::vector<uint8_t>(c.block.begin(), c.block.end()));
    // The event bears the arrival time of the fifth byte, four character times after the first:
    // 10,000,000 + 9,166,664 ns.
    EXPECT_EQ(rec.events[0].time, 10 * kMs + 4 * kCharacter);
  }
}

// The console's memory programming: set, V>M, MR/VFO, up, MR/VFO, a second
// apart; each frame's CR LF is dropped in the silence behind it.
TEST(Ft757ModelTest, FramesASecondApartDropTheirTailAndAllAct) {
  Ft757Model rig;
  Recorder rec(rig);
  int64_t t = 0;
  // The frequency pairs 01 25 50 00 make 1,255,000, or 12.55 MHz. V>M stores it in channel 0,
  // MR/VFO enters memory mode, and there the up command steps the channel to 1 instead of the
  // frequency. The last MR/VFO returns to the VFO.
  const std::vector<std::vector<uint8_t>> frames = {
      Frame(0x0A, {0x00, 0x50, 0x25, 0x01}), Frame(0x03), Frame(0x02), Frame(0x07), Frame(0x02)};
  for (const auto& f : frames) {
    // The return value is not used: frames start on whole seconds, and seven characters take only
    // 16 ms of each.
    FeedBytes(rig, f, t);
    t += 1000 * kMs;
  }
  // No byte follows the last frame, so only moving the time on can drop its CR LF.
  rig.AdvanceTo(t);

  EXPECT_EQ(rig.state().memory[0], 1'255'000u);
  EXPECT_EQ(rig.state().channel, 1);
  EXPECT_EQ(rig.state().mode, Mode::Vfo);
  EXPECT_TRUE(rig.partial().empty());

  std::vector<std::string> words;
  for (const auto& e : rec.events) words.push_back(e.words);
  const std::vector<std::string> expected = {
      "SET FREQ 12.55000", "dropped 0D 0A", "V>M CH 0 12.55000", "dropped 0D 0A", "MR/VFO: MR CH 0",
      "dropped 0D 0A",     "UP CH 1",       "dropped 0D 0A",     "MR/VFO: VFO A",   "dropped 0D 0A"};
  EXPECT_EQ(words, expected);
  // The tail goes when the timeout runs out after the LF arrived.
  EXPECT_EQ(rec.events[1].time, 6 * kCharacter + kDefaultBlockTimeout);
  EXPECT_EQ(rec.events[1].bytes, (std::vector<uint8_t>{0x0D, 0x0A}));
}

// Frames closer together than the timeout: the held CR LF starts the next
// block and the rig misreads the stream, as a real one would.
TEST(Ft757ModelTest, FramesWithinTheTimeoutMisframe) {
  Ft757Model rig;
  // Stretched to a second so that the 10 ms gaps between frames do not clear the held bytes.
  rig.SetBlockTimeout(1000 * kMs);
  Recorder rec(rig);
  // The three frames make 21 bytes, which the model cuts into four blocks of five with one left
  // over. The first CR LF moves each later opcode out of the fifth place: 0A and 07 end up among
  // the parameters, and 42, 00 and 0D are taken as opcodes.
  int64_t t = FeedBytes(rig, Frame(0x01), 0);                          // split
  t = FeedBytes(rig, Frame(0x0A, {0x00, 0x00, 0x42, 0x01}), t + 10 * kMs);  // 14.2 MHz
  t = FeedBytes(rig, Frame(0x07), t + 10 * kMs);                       // up
  // Two seconds of silence outlast the timeout, so the leftover 0A is dropped and appears as the
  // last event.
  rig.AdvanceTo(t + 2000 * kMs);

  std::vector<std::pair<EventKind, std::string>> got;
  for (const auto& e : rec.events) got.emplace_back(e.kind, e.Text());
  const std::vector<std::pair<EventKind, std::string>> expected = {
      {EventKind::Command, "00 00 00 00 01  SPLIT ON"},
      {EventKind::Unknown, "0D 0A 00 00 42  unknown opcode 42"},
      {EventKind::Unknown, "01 0A 0D 0A 00  unknown opcode 00"},
      {EventKind::Unknown, "00 00 00 07 0D  unknown opcode 0D"},
      {EventKind::Dropped, "dropped 0A"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rig.state().vfo[0], RigState{}.vfo[0]);  // neither the frequency nor the step took
}

TEST(Ft757ModelTest, TimeoutBoundaryAndDeadline) {
  Ft757Model rig;
  Recorder rec(rig);
  // With no bytes held there is nothing to time out, so no deadline.
  EXPECT_EQ(rig.NextDeadline(), pc::kNever);
  rig.Feed(0x00, 0);
  EXPECT_EQ(rig.NextDeadline(), kDefaultBlockTimeout);
  rig.AdvanceTo(kDefaultBlockTimeout - 1);
  EXPECT_TRUE(rec.events.empty());
  // A byte just inside the timeout joins the block and restarts the timer.
  rig.Feed(0x00, kDefaultBlockTimeout - 1);
  EXPECT_EQ(rig.partial().size(), 2u);
  // The timeout counts from the latest byte, not from the first of the block: T - 1 plus T is 2T -
  // 1.
  EXPECT_EQ(rig.NextDeadline(), 2 * kDefaultBlockTimeout - 1);
  // A byte arriving as the timer runs out starts a new block.
  rig.Feed(0x00, 2 * kDefaultBlockTimeout - 1);
  // The deadline itself counts as too late. The two held bytes are dropped first, and then the new
  // byte opens a block of its own, which leaves one held.
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].words, "dropped 00 00");
  EXPECT_EQ(rec.events[0].time, 2 * kDefaultBlockTimeout - 1);
  EXPECT_EQ(rig.partial().size(), 1u);
}

TEST(Ft757ModelTest, PanelShowsStateMemoriesAndFrames) {
  Ft757Model rig;
  RigState s;
  s.vfo = {1'420'000, 710'000};
  s.mode = Mode::Memory;
  s.channel = 7;
  s.memory[7] = 2'899'990;
  s.split = true;
  rig.set_state(s);
  // Time is not moved on after this frame, so its CR LF is still held when the panel is drawn.
  FeedBytes(rig, Frame(0x09), 0);

  const auto lines = rig.PanelLines(40);
  // Looks for the text anywhere in a line, as the rows may hold more than the part checked.
  auto has = [&](const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("28.99990 MHz  MR CH 7"));
  // The star marks the active VFO even while the rig is in memory mode.
  EXPECT_TRUE(has("*A 14.20000   B  7.10000"));
  // Capitals mean the switch is on and small letters that it is off.
  EXPECT_TRUE(has(" SPLIT lock CLAR"));
  EXPECT_TRUE(has(" >7 28.99990"));
  EXPECT_TRUE(has("00 00 00 00 09  CLAR ON"));
  EXPECT_TRUE(has("held 0D 0A"));
  EXPECT_LE(lines.size(), 25u);
  for (const auto& l : lines) EXPECT_LE(l.size(), 40u);
  // A panel too narrow for its text must still keep within the width asked for.
  for (const auto& l : rig.PanelLines(12)) EXPECT_LE(l.size(), 12u);
}

TEST(Ft757ModelTest, HistoryKeepsTheLastFrames) {
  Ft757Model rig;
  int64_t t = 0;
  // Twenty more than the history holds, so the oldest must have been let go for the size to match.
  const int frames = static_cast<int>(Ft757Model::kHistory) + 20;
  for (int i = 0; i < frames; ++i) t = FeedBytes(rig, {0, 0, 0, 0, 0x01}, t + 500 * kMs);
  ASSERT_EQ(rig.recent().size(), Ft757Model::kHistory);
  // Each frame toggles split from off, so it ends off only for an even number of frames; an odd
  // kHistory would turn this line and the next round.
  EXPECT_EQ(rig.recent().back().words, "SPLIT OFF");
  EXPECT_FALSE(rig.state().split);
}

// The panel fills the rows it is given with as many of the newest frames as
// fit below the rig's state, the newest last; without a limit it shows all.
TEST(Ft757ModelTest, PanelShowsAsManyFramesAsTheRowsAllow) {
  Ft757Model rig;
  int64_t t = 0;
  // Even rounds toggle split and odd ones lock, 20 times each, so the newest frame is the
  // twentieth lock toggle and reads LOCK OFF.
  for (int i = 0; i < 40; ++i) t = FeedBytes(rig, {0, 0, 0, 0, static_cast<uint8_t>(i % 2 ? 0x04 : 0x01)}, t + 500 * kMs);
  // Tied to the panel's layout: a row added above the frames changes this count and the index 12
  // used in the last test.
  const size_t state_rows = 13;  // the title down to "Last frames"
  for (int rows : {25, 40, 60}) {
    SCOPED_TRACE(rows);
    const auto lines = rig.PanelLines(38, rows);
    // 25 rows leave room for 12 frames and 40 rows for 27. 60 rows could take 47, but only 40 were
    // sent, so the panel stops at 53 lines.
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows) < state_rows + 40 ? static_cast<size_t>(rows) : state_rows + 40);
    EXPECT_EQ(lines[state_rows - 1], " Last frames");
    EXPECT_EQ(lines.back(), " 00 00 00 00 04  LOCK OFF");
  }
  EXPECT_EQ(rig.PanelLines(38).size(), state_rows + 40);
  // Another program's command names it instead of its bytes.
  FeedBytes(rig, {0, 0, 0, 0, 0x09}, t + 500 * kMs, "rigctld 127.0.0.1:4000");
  // Of the sender's text only the part before the space is shown.
  EXPECT_EQ(rig.PanelLines(38, 25).back(), " rigctld: CLAR ON");
}

// A real rig tells nothing: the tracked model knows what follows from the
// blocks sent and the switches the operator stated, and nothing more.
TEST(Ft757ModelTest, KnowledgeFollowsWhatWasSentAndStated) {
  constexpr RigBlock k14200 = {0x00, 0x00, 0x42, 0x01, 0x0A};
  constexpr RigBlock k7050 = {0x00, 0x50, 0x70, 0x00, 0x0A};
  auto op = [](uint8_t opcode) { return RigBlock{0, 0, 0, 0, opcode}; };
  // A field left unset in a statement means the operator said nothing about it, which is not the
  // same as stating that the switch is off.
  SwitchStatement vfo_a;
  vfo_a.active = Vfo::A;
  vfo_a.mode = Mode::Vfo;
  vfo_a.split = false;
  SwitchStatement memory3;
  memory3.mode = Mode::Memory;
  memory3.channel = 3;
  // States the channel alone; the mode stays unknown, so the cases using it can follow V>M and M>V
  // but not MR/VFO.
  SwitchStatement channel2;
  channel2.channel = 2;
  struct Case {
    const char* name;
    SwitchStatement stated;
    // A command whose effect depends on something unknown makes the model forget what it may have
    // changed. Up with the mode unknown may have moved the VFO or the channel, so neither is known
    // afterwards.
    std::vector<RigBlock> blocks;
    // An empty value is itself a demand: the frequency must be unknown, not merely unchecked.
    std::optional<uint32_t> operating;
    // These members share a name with the statement vfo_a above; in the table's initialisers that
    // name means the statement.
    std::optional<uint32_t> vfo_a, vfo_b;  // by letter
    const char* last_words;
    std::function<bool(const RigState&)> also;
  } cases[] = {
      {"nothing sent, nothing stated", {}, {}, std::nullopt, std::nullopt, std::nullopt, "",
       [](const RigState& s) { return !s.KnownActive() && !s.KnownMode() && !s.KnownSplit() && !s.KnownMemory(0); }},
      // The mode unknown: a frequency sent is taken as the rig's, but
      // without the active VFO known its letter is not.
      {"a frequency sent", {}, {k14200}, 1'420'000u, std::nullopt, std::nullopt, "SET FREQ 14.20000",
       [](const RigState& s) { return s.KnownActiveVfo() == 1'420'000u; }},
      {"up with the mode unknown", {}, {k14200, op(0x07)}, std::nullopt, std::nullopt, std::nullopt, "UP ?",
       [](const RigState& s) { return !s.KnownActiveVfo() && !s.KnownChannel(); }},
      {"a/b with the vfo unknown", {}, {k14200, op(0x05)}, std::nullopt, std::nullopt, std::nullopt, "A/B: VFO ?",
       nullptr},
      {"a/b and back", {}, {k14200, op(0x05), op(0x05)}, 1'420'000u, std::nullopt, std::nullopt, "A/B: VFO ?",
       nullptr},
      {"stated: each vfo by its letter", vfo_a, {k14200, op(0x05), k7050}, 705'000u, 1'420'000u, 705'000u,
       "SET FREQ 7.05000", [](const RigState& s) { return s.KnownActive() == Vfo::B; }},
      {"stated: up from a known frequency", vfo_a, {k14200, op(0x07)}, 1'470'000u, 1'470'000u, std::nullopt,
       "UP 14.70000", nullptr},
      {"stated: up from an unknown one stays unknown", vfo_a, {op(0x07)}, std::nullopt, std::nullopt, std::nullopt,
       "UP ?", nullptr},
      {"stated: a toggle of a stated switch", vfo_a, {op(0x01)}, std::nullopt, std::nullopt, std::nullopt,
       "SPLIT ON", [](const RigState& s) { return s.KnownSplit() == true && s.known.split == Knowledge::Stated; }},
      {"a toggle of an unknown switch", {}, {op(0x04)}, std::nullopt, std::nullopt, std::nullopt, "LOCK ?",
       [](const RigState& s) { return !s.KnownLock(); }},
      {"memory mode stated: 0A is ignored", memory3, {k14200}, std::nullopt, std::nullopt, std::nullopt,
       "SET FREQ 14.20000 ignored: memory mode", [](const RigState& s) { return !s.KnownActiveVfo(); }},
      {"memory mode stated: up steps the channel", memory3, {op(0x07)}, std::nullopt, std::nullopt, std::nullopt,
       "UP CH 4", [](const RigState& s) { return s.KnownChannel() == 4; }},
      {"v>m into a channel stated", channel2, {k14200, op(0x03)}, 1'420'000u, std::nullopt, std::nullopt,
       "V>M CH 2 14.20000", [](const RigState& s) { return s.KnownMemory(2) == 1'420'000u && !s.KnownMemory(3); }},
      {"v>m into a channel unknown", {}, {k14200, op(0x03)}, 1'420'000u, std::nullopt, std::nullopt, "V>M CH ? ?",
       [](const RigState& s) {
         // The store went to a channel that is not known, so no channel may claim to hold the
         // frequency.
         for (int ch = 0; ch < kMemoryChannels; ++ch)
           if (s.KnownMemory(ch)) return false;
         return true;
       }},
      {"m>v of an unknown memory", channel2, {k14200, op(0x06)}, std::nullopt, std::nullopt, std::nullopt,
       "M>V CH 2 ?", nullptr},
      {"m>v of a memory stored", channel2, {k14200, op(0x03), k7050, op(0x06)}, 1'420'000u, std::nullopt,
       std::nullopt, "M>V CH 2 14.20000", nullptr},
      {"v<>m with the channel stated", channel2, {k14200, op(0x0B)}, std::nullopt, std::nullopt, std::nullopt,
       "V<>M CH 2 ?", [](const RigState& s) { return s.KnownMemory(2) == 1'420'000u; }},
      {"v<>m with the channel unknown", {}, {k14200, op(0x0B)}, std::nullopt, std::nullopt, std::nullopt,
       "V<>M CH ? ?", [](const RigState& s) { return !s.KnownMemory(0); }},
      {"mr/vfo with the mode unknown", channel2, {op(0x02)}, std::nullopt, std::nullopt, std::nullopt, "MR/VFO: ?",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ft757Model rig;
    // The state is set before the recorder is attached, so the events hold only what the blocks
    // caused.
    rig.set_state(StartOfRealRig(c.stated));
    Recorder rec(rig);
    int64_t t = 0;
    for (const auto& b : c.blocks) t = FeedBytes(rig, {b.begin(), b.end()}, t + 500 * kMs);
    const RigState& s = rig.state();
    // The operating frequency can be known while its letter is not. After one A/B with the active
    // VFO unknown, 14.2 MHz belongs to the other VFO and the operating one is unknown; a second
    // A/B brings it back.
    EXPECT_EQ(s.KnownOperating(), c.operating);
    EXPECT_EQ(s.KnownVfo(Vfo::A), c.vfo_a);
    EXPECT_EQ(s.KnownVfo(Vfo::B), c.vfo_b);
    // The first case sends no blocks and has no last event to read, so it compares an empty text.
    EXPECT_EQ(rec.events.empty() ? "" : rec.events.back().words, c.last_words);
    if (!rec.events.empty()) {
      // A question mark in the words means an unknown result; the Unknown kind is for opcodes the
      // model does not recognise.
      EXPECT_NE(rec.events.back().kind, EventKind::Unknown);
    }
    if (c.also) {
      EXPECT_TRUE(c.also(s));
    }
  }
  // The simulator knows itself, whatever it is sent.
  Ft757Model sim;
  sim.set_state(StartOfSimulator(vfo_a));
  // Four blocks back to back, up, MR/VFO, V<>M and V>M, split by count alone.
  FeedBytes(sim, {0, 0, 0, 0, 0x07, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0x03}, 0);
  EXPECT_TRUE(sim.state().AllKnown());
}

TEST(Ft757ModelTest, PanelShowsWhatIsNotKnownAsUnknown) {
  // Compares whole lines, so the leading blanks and the gaps between columns count as well.
  auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  };
  Ft757Model rig;
  rig.set_state(StartOfRealRig({}));
  auto lines = rig.PanelLines(38, 25, "FT-757GX, as vorad told it");
  // Dashes stand in for the digits of a frequency that is not known.
  EXPECT_TRUE(has(lines, " --.----- MHz  mode ?"));
  EXPECT_TRUE(has(lines, " active --.-----  other --.-----"));
  EXPECT_TRUE(has(lines, " split? lock? clar?"));
  EXPECT_TRUE(has(lines, " ? unknown: never sent or stated"));
  EXPECT_TRUE(has(lines, "  0 --.-----   5 --.-----"));

  // With the active VFO and the mode both stated, the frequency sent below can be put down to VFO
  // A; B, split and the clarifier were not mentioned and keep their unknown marks.
  SwitchStatement stated;
  stated.active = Vfo::A;
  stated.mode = Mode::Vfo;
  stated.lock = true;
  rig.set_state(StartOfRealRig(stated));
  FeedBytes(rig, {0x00, 0x00, 0x42, 0x01, 0x0A}, 0);
  lines = rig.PanelLines(38, 25, "FT-757GX, as vorad told it");
  EXPECT_TRUE(has(lines, " 14.20000 MHz  VFO A"));
  EXPECT_TRUE(has(lines, "*A 14.20000   B --.-----"));
  EXPECT_TRUE(has(lines, " split? LOCK clar?"));
  EXPECT_TRUE(has(lines, " switches as stated; ? unknown"));
  // The same rows as the simulator's panel, so the frames start where they did.
  EXPECT_EQ(lines[12], " Last frames");
}

}  // namespace
}  // namespace rigsim
