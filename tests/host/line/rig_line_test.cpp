// The line to the rig: pacing after each command, the tracked rig and the
// trace, other programs' requests between the console's commands, and whole
// commands when the port stalls, goes away or comes back.
#include "host/line/rig_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "host/devices/sim_backend.h"
#include "pc/dos.h"
#include "rigsim/cat_protocol.h"
#include "seriallink/serial_link.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;

constexpr int64_t kCharacter = testsupport::kRigCharacter;

// A port whose readiness, backlog and generation the test sets; what it is
// given, with the times, is fed to a rig model of its own, the rig at the
// far end of the cable.
class FakePort : public ComBackend {
 public:
  FakePort() { rig.SetEventHandler([this](const rigsim::Event& e) { words.push_back(e.words); }); }
  void Transmit(uint8_t byte, int64_t time) override {
    if (!ready) return;
    if (stalled) {
      ++backlog;
      held.push_back(byte);
      return;
    }
    wire.push_back({byte, time});
    froms.push_back(from);
    rig.Feed(byte, time + kCharacter);
  }
  void NoteSource(std::string_view f) override { from.assign(f); }
  void Service(pc::Uart8250&, int64_t now) override { rig.AdvanceTo(now); }
  int64_t NextDeadline() const override { return rig.NextDeadline(); }
  bool Ready() const override { return ready; }
  size_t Backlog() const override { return backlog; }
  uint64_t Generation() const override { return generation; }
  size_t NeverPassedOnWhenLost() const override { return never_passed_on; }
  // The port takes data again: what it held goes out back to back now.
  void Release(int64_t now) {
    stalled = false;
    for (uint8_t b : held) {
      wire.push_back({b, now});
      froms.push_back(from);
      rig.Feed(b, now + kCharacter);
      now += kCharacter;
    }
    held.clear();
    backlog = 0;
  }

  bool ready = true;
  bool stalled = false;
  size_t backlog = 0;
  uint64_t generation = 1;
  // Of what it held when lost, the bytes it never passed on.
  size_t never_passed_on = kAllHeldUnsent;
  std::vector<uint8_t> held;
  std::vector<std::pair<uint8_t, int64_t>> wire;
  std::vector<std::string> froms;  // for each byte on the wire
  std::string from;
  rigsim::Ft757Model rig;
  std::vector<std::string> words;

  std::vector<uint8_t> Values() const {
    std::vector<uint8_t> v;
    for (const auto& [b, t] : wire) v.push_back(b);
    return v;
  }
};

// The console on a machine whose COM1 is a RigLine over `inner`, with the
// line's Service run by the fixture's wait as the host's wait runs it.
struct Fixture {
  explicit Fixture(std::unique_ptr<ComBackend> inner, RigLineConfig config = {},
                 std::shared_ptr<TraceFile> trace = nullptr)
      : line(std::move(inner), config, std::move(trace), [this] { return tm ? tm->host().Now() : 0; }) {
    TestMachine::Options o;
    o.com1_line = &line;
    tm = std::make_unique<TestMachine>(o);
    tm->host().AddService([this] { return line.NextDeadline(); },
                          [this](int64_t now) { line.Service(*tm->machine().uart(0), now); });
    state = std::make_unique<console::ConsoleState>(tm->machine());
    seriallink::LinkSetUp(tm->machine(), state->link, state->link_config);
    console::BuildBcdTable(state->bcd_table);
  }
  void RunFor(int64_t span) {
    const int64_t until = tm->host().Now() + span;
    tm->host().At(until, [] {});
    while (tm->host().Now() < until) tm->machine().Idle();
  }
  RigLine line;
  std::unique_ptr<TestMachine> tm;
  std::unique_ptr<console::ConsoleState> state;
};

std::vector<uint8_t> FrequencyFrame(const char* digits) {
  // Filled in place, not grown by an insert: GCC 12 warns falsely on that
  // (-Wstringop-overflow, -Wstringop-overread).
  std::vector<uint8_t> f = {0, 0, 0, 0, 0x0A, 0x0D, 0x0A};
  for (int pair = 3; pair >= 0; --pair)
    f[static_cast<size_t>(3 - pair)] =
        static_cast<uint8_t>((digits[2 * pair] - '0') << 4 | (digits[2 * pair + 1] - '0'));
  return f;
}

// A trace written to a file of its own, read back whole.
class TraceCapture {
 public:
  TraceCapture() {
    std::string error;
    file_ = TraceFile::Open((dir_ / "t.log").string(), 0, &error);
    EXPECT_TRUE(file_) << error;
  }
  std::shared_ptr<TraceFile> file() const { return file_; }
  std::string Text() const {
    std::ifstream in(dir_ / "t.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  testsupport::TempDir dir_{"vorad-rigline"};
  std::shared_ptr<TraceFile> file_;
};

std::vector<uint8_t> CommandFrame(uint8_t opcode) { return {0, 0, 0, 0, opcode, 0x0D, 0x0A}; }

// The frames on the wire, cut at each CR LF.
std::vector<std::vector<uint8_t>> Frames(const FakePort& port) {
  std::vector<std::vector<uint8_t>> frames(1);
  for (const auto& [b, t] : port.wire) {
    frames.back().push_back(b);
    if (frames.back().size() >= 2 && frames.back().end()[-2] == 0x0D && b == 0x0A) frames.emplace_back();
  }
  if (frames.back().empty()) frames.pop_back();
  return frames;
}

// Thirty front-panel commands queued at once, more than the driver's ring
// holds and more than may wait on the line: with the quiet time after each
// CR LF the rig reads every one, in order, and the bytes are exactly the
// console's (the console waits behind a line that is merely slow, nothing is
// dropped); with --frame-gap=0 they run into each other and the rig misreads.
TEST(RigLineTest, QuietTimeAfterEachCommandLetsTheRigReadEveryOne) {
  struct {
    int64_t gap;
    bool all_read;
  } cases[] = {{kDefaultFrameGap, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    auto port = std::make_unique<FakePort>();
    FakePort* fake = port.get();
    RigLineConfig config;
    config.frame_gap = c.gap;
    Fixture b(std::move(port), config);
    std::vector<uint8_t> expected;
    std::vector<std::string> expected_words;
    for (int i = 0; i < 30; ++i) {
      const auto op = i % 2 ? console::CatOpcode::Clarifier : console::CatOpcode::DialLock;
      console::SendCommand(*b.state, op);  // waits for room in the ring
      const auto frame = CommandFrame(static_cast<uint8_t>(op));
      expected.insert(expected.end(), frame.begin(), frame.end());
      expected_words.push_back(i % 2 ? (i % 4 == 1 ? "CLAR ON" : "CLAR OFF") : (i % 4 == 0 ? "LOCK ON" : "LOCK OFF"));
      expected_words.push_back("dropped 0D 0A");
    }
    // What waits on the line stays within its bound: the rest waited in the
    // driver's ring, the console behind it.
    EXPECT_LE(b.line.waiting(), 3'000'000'000 / (7 * kCharacter + c.gap) + 1);
    b.RunFor(10 * kSecond);
    EXPECT_EQ(fake->Values(), expected);
    EXPECT_EQ(fake->words == expected_words, c.all_read) << ::testing::PrintToString(fake->words);
    EXPECT_EQ(b.line.tracked().state(), fake->rig.state());  // the tracked rig read it the same way
    // Inside a command the bytes follow at once; the next command's first
    // byte waits for the quiet time after the LF.
    for (size_t i = 1; i < fake->wire.size(); ++i) {
      SCOPED_TRACE(i);
      const int64_t step = fake->wire[i].second - fake->wire[i - 1].second;
      EXPECT_EQ(step, kCharacter + (i % 7 == 0 ? c.gap : 0));
    }
    EXPECT_TRUE(b.line.ExitNotes().empty());
  }
}

// Thirty frequencies queued at once, as a held key sends them: with the
// quiet time only some go, each the newest at its turn, the last one last;
// every one that goes is read as sent and the rig ends where the console
// meant. With --frame-gap=0 every frame goes, back to back, as before.
TEST(RigLineTest, ANewerFrequencyStandsInForOneStillWaiting) {
  for (const int64_t gap : {kDefaultFrameGap, int64_t{0}}) {
    SCOPED_TRACE(gap);
    auto port = std::make_unique<FakePort>();
    FakePort* fake = port.get();
    RigLineConfig config;
    config.frame_gap = gap;
    Fixture b(std::move(port), config);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 30; ++i) {
      char digits[9];
      std::snprintf(digits, sizeof digits, "014%05d", 20000 + i);
      console::SendFrequency(*b.state, digits);
      sent.push_back(FrequencyFrame(digits));
    }
    b.RunFor(5 * kSecond);
    const auto frames = Frames(*fake);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), sent.front());
    EXPECT_EQ(frames.back(), sent.back());
    // What went is what was sent, in order, nothing else.
    size_t at = 0;
    for (const auto& f : frames) {
      while (at < sent.size() && sent[at] != f) ++at;
      EXPECT_LT(at, sent.size()) << "a frame that was never sent, or out of order";
    }
    if (gap == 0) {
      EXPECT_EQ(frames, sent);
      EXPECT_EQ(b.line.stood_in(), 0u);
    } else {
      EXPECT_LT(frames.size(), 6u);
      EXPECT_EQ(frames.size() + b.line.stood_in(), sent.size());
      std::vector<std::string> expected_words;
      for (const auto& f : frames) {
        expected_words.push_back(rigsim::DecodeBlock({f[0], f[1], f[2], f[3], f[4]}).words);
        expected_words.push_back("dropped 0D 0A");
      }
      EXPECT_EQ(fake->words, expected_words);
    }
    if (gap > 0) {
      EXPECT_EQ(fake->rig.state().vfo[0], 1'400'000u + 20'029u);
    }
    EXPECT_TRUE(b.line.ExitNotes().empty());
  }
}

// Only a frequency stands in for a frequency, only the one right before it,
// and only while it waits: one already on the wire goes whole, and another
// command between two frequencies keeps both. The trace says which went.
TEST(RigLineTest, AFrequencyIsNeverStoodInForAcrossAnotherCommand) {
  TraceCapture trace;
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port), RigLineConfig{}, trace.file());
  console::SendFrequency(*b.state, "01420000");  // on the wire at once
  console::SendFrequency(*b.state, "01420001");  // waits: nothing stands in for it
  console::SendCommand(*b.state, console::CatOpcode::VfoAB);
  console::SendFrequency(*b.state, "01420002");  // stood in for by the next
  console::SendFrequency(*b.state, "01420003");
  b.RunFor(2 * kSecond);
  const auto frames = Frames(*fake);
  EXPECT_EQ(frames, (std::vector<std::vector<uint8_t>>{FrequencyFrame("01420000"), FrequencyFrame("01420001"),
                                                       CommandFrame(0x05), FrequencyFrame("01420003")}));
  EXPECT_EQ(fake->rig.state().vfo, (std::array<uint32_t, 2>{1'420'001, 1'420'003}));
  EXPECT_EQ(b.line.stood_in(), 1u);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("COM1  stood in for by a newer frequency: 02 00 42 01 0A 0D 0A\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("stood in for by a newer frequency: 01 00 42 01"), std::string::npos) << text;
}

// A command after the line has been quiet long enough goes at once.
TEST(RigLineTest, ACommandOnAQuietLineGoesAtOnce) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port));
  b.RunFor(1 * kSecond);
  const int64_t asked = b.tm->host().Now();
  console::SendCommand(*b.state, console::CatOpcode::Split);
  b.RunFor(1 * kSecond);
  ASSERT_EQ(fake->wire.size(), 7u);
  EXPECT_EQ(fake->wire[0].second, asked);
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The trace keeps each byte with its time and adds what the rig read as it
// was timed: two commands back to back are a misread, and show as one.
TEST(RigLineTest, TraceShowsWhatWasSentAndWhatTheRigMadeOfIt) {
  const testsupport::TempDir dir("vorad-rigline");
  std::string error;
  auto file = TraceFile::Open((dir / "t.log").string(), 0, &error);
  ASSERT_TRUE(file) << error;
  RigLineConfig config;
  config.port = 2;
  config.frame_gap = 0;
  int64_t clock = 1 * kMs;
  RigLine line(std::make_unique<FakePort>(), config, file, [&] { return clock; });
  line.LineSettingsChanged(testsupport::RigLineSettings());
  const std::vector<uint8_t> stream = {0x00, 0x00, 0x42, 0x01, 0x0A, 0x0D, 0x0A,
                                       0x00, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x0A};
  int64_t t = 10 * kMs;
  for (uint8_t byte : stream) {
    EXPECT_EQ(line.ClearToSendAt(t), t);
    line.Transmit(byte, t);
    t += kCharacter;
  }
  line.Advance(t + 1 * kSecond);
  file.reset();
  EXPECT_EQ(ReadAll(dir / "t.log"),
            "       0.000  trace begins; times in ms\n"
            "       1.000  COM2  line 4800 8N2\n"
            "      10.000  COM2  00\n"
            "      12.291  COM2  00\n"
            "      14.583  COM2  42\n"
            "      16.874  COM2  01\n"
            "      19.166  COM2  0A\n"
            "      21.458  COM2  rig  00 00 42 01 0A  SET FREQ 14.20000\n"
            "      21.458  COM2  0D\n"
            "      23.749  COM2  0A\n"
            "      26.041  COM2  00\n"
            "      28.333  COM2  00\n"
            "      30.624  COM2  00\n"
            "      32.916  COM2  rig  0D 0A 00 00 00  unknown opcode 00\n"
            "      32.916  COM2  00\n"
            "      35.208  COM2  01\n"
            "      37.499  COM2  0D\n"
            "      39.791  COM2  0A\n"
            "     142.083  COM2  rig  dropped 00 01 0D 0A\n");
}

TEST(RigLineTest, AFailedTraceWriteIsNotedOnceAmongThePortsSharingTheFile) {
  host::UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  auto file = std::make_shared<TraceFile>(std::move(fd), "/dev/full", 0);
  RigLineConfig c1, c2;
  c2.port = 2;
  RigLine com1(std::make_unique<FakePort>(), c1, file);
  RigLine com2(std::make_unique<SimBackend>(), c2, file);
  com1.Transmit(0x00, 0);
  com2.Transmit(0x00, 0);
  EXPECT_NE(file->error().find("No space left on device"), std::string::npos) << file->error();
  EXPECT_EQ(com1.ExitNotes(), std::vector<std::string>{file->error()});
  EXPECT_TRUE(com2.ExitNotes().empty());
}

TEST(RigLineTest, TraceFileRefusesASymlinkAndSaysWhy) {
  const testsupport::TempDir dir("vorad-rigline");
  { std::ofstream(dir / "precious") << "keep me"; }
  std::filesystem::create_symlink(dir / "precious", dir / "link");
  for (const auto& [path, why] : {std::pair{dir / "link", "is a symbolic link"},
                                  std::pair{dir / "missing" / "t.log", "No such file or directory"}}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(TraceFile::Open(path.string(), 0, &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
  EXPECT_EQ(ReadAll(dir / "precious"), "keep me");
}

// A request that toggles split: it sends 01 only when the tracked state
// differs from what it wants, deciding block by block.
RigRequest SplitTo(bool on, std::vector<std::pair<bool, rigsim::RigState>>* results,
                   const char* source = "rigctld 127.0.0.1:5000") {
  RigRequest r;
  r.source = source;
  r.next_block = [on](const rigsim::RigState& s) -> std::optional<RigBlock> {
    if (s.split == on) return std::nullopt;
    return RigBlock{0, 0, 0, 0, 0x01};
  };
  r.done = [results](bool ok, const rigsim::RigState& s) { results->push_back({ok, s}); };
  return r;
}

// Another program's command waits for the end of the console's command and
// the quiet time, goes out as a bare block, and is answered once the rig has
// read it. It takes its turn after one console command: the console's next,
// already waiting, goes after it, with the quiet time on both sides.
TEST(RigLineTest, RequestsGoBetweenTheConsolesCommandsNeverInside) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port));
  std::vector<std::pair<bool, rigsim::RigState>> results;
  console::SendFrequency(*b.state, "01420000");
  console::SendFrequency(*b.state, "01420001");
  ASSERT_NE(b.line.Submit(SplitTo(true, &results)), 0u);
  b.RunFor(2 * kSecond);

  std::vector<uint8_t> expected = FrequencyFrame("01420000");
  expected.insert(expected.end(), {0, 0, 0, 0, 0x01});
  const auto second = FrequencyFrame("01420001");
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(fake->Values(), expected);
  EXPECT_EQ(fake->words, (std::vector<std::string>{"SET FREQ 14.20000", "dropped 0D 0A", "SPLIT ON",
                                                   "SET FREQ 14.20001", "dropped 0D 0A"}));
  // The block followed the first command's LF by the quiet time, and the
  // second command the block.
  EXPECT_EQ(fake->wire[7].second - fake->wire[6].second, kCharacter + kDefaultFrameGap);
  EXPECT_EQ(fake->wire[12].second - fake->wire[11].second, kCharacter + kDefaultFrameGap);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].first);
  EXPECT_TRUE(results[0].second.split);
  EXPECT_EQ(b.line.tracked().recent().back().from, "");
  EXPECT_EQ(b.line.tracked().recent()[2].from, "rigctld 127.0.0.1:5000");

  // Asked again for what the rig already holds: answered at once, nothing sent.
  b.line.Submit(SplitTo(true, &results));
  b.RunFor(1 * kMs);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].first);
  EXPECT_EQ(fake->wire.size(), expected.size());

  // A console command queued while a block is on the wire waits for it and
  // its quiet time.
  b.line.Submit(SplitTo(false, &results));
  b.RunFor(1 * kMs);
  console::SendCommand(*b.state, console::CatOpcode::Clarifier);
  b.RunFor(2 * kSecond);
  ASSERT_EQ(fake->wire.size(), expected.size() + 5 + 7);
  const size_t clar = expected.size() + 5;
  EXPECT_EQ(fake->wire[clar].second - fake->wire[clar - 1].second, kCharacter + kDefaultFrameGap);
  EXPECT_FALSE(fake->rig.state().split);
  EXPECT_TRUE(fake->rig.state().clarifier);
}

// A request's blocks, in order, whatever the state.
RigRequest Blocks(std::vector<RigBlock> blocks, std::vector<bool>* answers) {
  RigRequest r;
  r.source = "rigctld 127.0.0.1:5000";
  auto next = std::make_shared<size_t>(0);
  r.next_block = [blocks, next](const rigsim::RigState&) -> std::optional<RigBlock> {
    if (*next >= blocks.size()) return std::nullopt;
    return blocks[(*next)++];
  };
  r.done = [answers](bool ok, const rigsim::RigState&) { answers->push_back(ok); };
  return r;
}

// A set on the VFO that is not active is A/B, the set, A/B: the console's
// command waiting meanwhile goes after the last of them, never between them
// (where it would land on the other VFO).
TEST(RigLineTest, ARequestHasNothingBetweenItsBlocks) {
  const RigBlock ab = rigsim::CommandBlock(rigsim::Opcode::VfoAB);
  const RigBlock freq = rigsim::FrequencyBlock(1407550);
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port));
  std::vector<bool> answers;
  console::SendFrequency(*b.state, "01420000");
  ASSERT_NE(b.line.Submit(Blocks({ab, freq, ab}, &answers)), 0u);
  b.RunFor(200 * kMs);  // the console's next, while the request's first block is on the wire
  console::SendFrequency(*b.state, "01420010");
  b.RunFor(2 * kSecond);
  EXPECT_EQ(fake->words, (std::vector<std::string>{"SET FREQ 14.20000", "dropped 0D 0A", "A/B: VFO B",
                                                   "SET FREQ 14.07550", "A/B: VFO A", "SET FREQ 14.20010",
                                                   "dropped 0D 0A"}));
  EXPECT_EQ(answers, std::vector<bool>{true});
}

RigRequest SetFrequencyTo(uint32_t tens_of_hz, std::vector<std::pair<bool, rigsim::RigState>>* results,
                          const char* source = "rigctld 127.0.0.1:5000") {
  RigRequest r;
  r.source = source;
  r.next_block = [tens_of_hz](const rigsim::RigState& s) -> std::optional<RigBlock> {
    if (s.ActiveVfo() == tens_of_hz) return std::nullopt;
    RigBlock b{0, 0, 0, 0, 0x0A};
    uint32_t f = tens_of_hz;
    for (int i = 0; i < 4; ++i, f /= 100) b[static_cast<size_t>(i)] = static_cast<uint8_t>((f % 100 / 10) << 4 | f % 10);
    return b;
  };
  r.done = [results](bool ok, const rigsim::RigState& s) { results->push_back({ok, s}); };
  return r;
}

// While the operator holds a tuning key, programs still get their turns: each
// of their requests waits behind at most one console command and its quiet
// time, and is answered in order as soon as its block is read; the rig still
// ends where the console meant, and reads every block as sent.
TEST(RigLineTest, AProgramWaitsBehindAtMostOneConsoleCommandWhileAKeyIsHeld) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port));
  std::vector<std::pair<bool, rigsim::RigState>> results;
  std::vector<int64_t> asked;
  bool on = true;
  for (int key = 0; key < 90; ++key) {  // three seconds at 30 a second
    char digits[9];
    std::snprintf(digits, sizeof digits, "014%05d", 20000 + key);
    console::SendFrequency(*b.state, digits);
    // A client that asks again as soon as it has its answer.
    if (key >= 15 && results.size() == asked.size()) {
      asked.push_back(b.tm->host().Now());
      ASSERT_NE(b.line.Submit(SplitTo(on, &results)), 0u);
      on = !on;
    }
    b.RunFor(33 * kMs);
  }
  b.RunFor(2 * kSecond);
  ASSERT_GE(asked.size(), 5u);
  ASSERT_EQ(results.size(), asked.size());
  // Each block's first byte, in order.
  std::vector<int64_t> starts;
  for (size_t i = 0; i < fake->wire.size(); ++i)
    if (!fake->froms[i].empty() && (i == 0 || fake->froms[i - 1].empty())) starts.push_back(fake->wire[i].second);
  ASSERT_EQ(starts.size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i].first);
    EXPECT_EQ(results[i].second.split, i % 2 == 0);
    // Between the question and the block: the rest of what was on the wire
    // with its quiet time, then one console command with its own.
    size_t console_commands = 0;
    for (size_t j = 0; j < fake->wire.size(); ++j) {
      const auto [byte, t] = fake->wire[j];
      if (t > asked[i] && t < starts[i] && fake->froms[j].empty() && byte == 0x0A &&
          fake->wire[j - 1].first == 0x0D)
        ++console_commands;
    }
    EXPECT_LE(console_commands, 1u);
    EXPECT_LE(starts[i] - asked[i], 2 * (7 * kCharacter + kDefaultFrameGap));
  }
  EXPECT_EQ(fake->rig.state().vfo[0], 1'420'089u);
  for (const std::string& w : fake->words)
    EXPECT_TRUE(w.starts_with("SET FREQ 14.2") || w.starts_with("SPLIT") || w == "dropped 0D 0A") << w;
  EXPECT_EQ(fake->rig.state(), b.line.tracked().state());
}

// A program's set is answered when its block has left the port, not when it
// was handed to it: a port that holds the block answers once it lets it go;
// one that takes nothing fails the request after a short while and no
// longer counts as up, and a block it lets go later still reaches the
// tracked rig as it reaches the rig.
TEST(RigLineTest, AProgramIsAnsweredWhenItsBlockHasReallyLeft) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released);
    auto port = std::make_unique<FakePort>();
    FakePort* fake = port.get();
    Fixture b(std::move(port));
    std::vector<std::pair<bool, rigsim::RigState>> results;
    fake->stalled = true;
    b.line.Submit(SplitTo(true, &results));
    b.RunFor(200 * kMs);
    EXPECT_EQ(fake->backlog, 5u);
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(b.line.tracked().state().split);
    if (released) fake->Release(b.tm->host().Now());
    b.RunFor(RigLine::kStall);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, released);
    EXPECT_EQ(b.line.LineUp(), released);
    if (!released) {
      fake->Release(b.tm->host().Now());
      b.RunFor(100 * kMs);
      EXPECT_TRUE(b.line.LineUp());
    }
    EXPECT_TRUE(fake->rig.state().split);
    EXPECT_EQ(b.line.tracked().state(), fake->rig.state());
  }
}

// Commands the console sends as one: a request already waiting when the
// group begins goes before its first command, one that comes during it after
// its last. Without a group the two take turns with the console's commands.
TEST(RigLineTest, NothingOfAnotherProgramsGoesBetweenTheCommandsOfAGroup) {
  for (const bool group : {true, false}) {
    SCOPED_TRACE(group);
    auto port = std::make_unique<FakePort>();
    FakePort* fake = port.get();
    Fixture b(std::move(port));
    std::vector<std::pair<bool, rigsim::RigState>> results;
    console::SendCommand(*b.state, console::CatOpcode::Clarifier);
    b.RunFor(20 * kMs);  // on the wire
    b.line.Submit(SplitTo(true, &results, "early"));
    if (group) b.line.BeginGroup();
    EXPECT_EQ(b.line.ConsoleGroupOpen(), group);
    console::SendFrequency(*b.state, "00712000");
    console::SendCommand(*b.state, console::CatOpcode::VfoToMemory);
    console::SendCommand(*b.state, console::CatOpcode::Up500k);
    b.RunFor(20 * kMs);
    b.line.Submit(SetFrequencyTo(1'400'000, &results, "late"));
    if (group) b.line.EndGroup();
    b.RunFor(100 * kMs);
    EXPECT_EQ(b.line.ConsoleGroupOpen(), group);
    b.RunFor(3 * kSecond);
    EXPECT_FALSE(b.line.ConsoleGroupOpen());
    // Who sent each command, in order on the wire.
    std::vector<std::string> order;
    for (size_t i = 0; i < fake->wire.size(); ++i) {
      const bool after_line_end = i >= 2 && fake->wire[i - 1].first == 0x0A && fake->wire[i - 2].first == 0x0D;
      if (i == 0 || fake->froms[i] != fake->froms[i - 1] || after_line_end)
        order.push_back(fake->froms[i].empty() ? "console" : fake->froms[i]);
    }
    const std::vector<std::string> expected =
        group ? std::vector<std::string>{"console", "early", "console", "console", "console", "late"}
              : std::vector<std::string>{"console", "early", "console", "late", "console", "console"};
    EXPECT_EQ(order, expected);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].first);
    EXPECT_TRUE(results[1].first);
    // Without the group the program's frequency went into the memory.
    EXPECT_EQ(fake->rig.state().memory[0], group ? 712'000u : 1'400'000u);
    EXPECT_EQ(fake->rig.state().vfo[0], group ? 1'400'000u : 1'450'000u);
    for (const std::string& w : fake->words) EXPECT_EQ(w.find("unknown"), std::string::npos) << w;
  }
}

// What another program changes in the rig's frequency or VFO is counted for
// the console to follow; its own commands and others' other toggles are not.
TEST(RigLineTest, TheConsoleHearsOfOtherProgramsFrequencyAndVfoChanges) {
  auto port = std::make_unique<FakePort>();
  Fixture b(std::move(port));
  pc::RigView& view = b.line;
  std::vector<std::pair<bool, rigsim::RigState>> results;
  console::SendFrequency(*b.state, "01420000");
  b.RunFor(1 * kSecond);
  EXPECT_EQ(view.OthersChangeCount(), 0u);
  EXPECT_EQ(view.OperatingFrequency(), std::optional<uint32_t>(1'420'000));
  b.line.Submit(SplitTo(true, &results));
  b.RunFor(1 * kSecond);
  EXPECT_EQ(view.OthersChangeCount(), 0u);
  b.line.Submit(SetFrequencyTo(705'000, &results));
  b.RunFor(1 * kSecond);
  EXPECT_EQ(view.OthersChangeCount(), 1u);
  EXPECT_EQ(view.OperatingFrequency(), std::optional<uint32_t>(705'000));
  RigRequest ab;
  ab.source = "rigctld 127.0.0.1:5001";
  ab.next_block = [sent = false](const rigsim::RigState&) mutable -> std::optional<RigBlock> {
    if (std::exchange(sent, true)) return std::nullopt;
    return RigBlock{0, 0, 0, 0, 0x05};
  };
  b.line.Submit(std::move(ab));
  b.RunFor(1 * kSecond);
  EXPECT_EQ(view.OthersChangeCount(), 2u);
  EXPECT_EQ(view.OperatingFrequency(), std::optional<uint32_t>(1'400'000));
  console::SendCommand(*b.state, console::CatOpcode::VfoAB);
  b.RunFor(1 * kSecond);
  EXPECT_EQ(view.OthersChangeCount(), 2u);
}

// At the end of the run what waits goes out, paced, for as long as the port
// takes it: twenty commands chosen just before Quit with a long quiet time
// all reach the rig. A port that takes nothing is given up after a short
// while, and the note says how many did not reach the rig.
TEST(RigLineTest, AtTheEndWhatWaitsGoesOutWhileThePortTakesIt) {
  for (const bool stalled : {false, true}) {
    SCOPED_TRACE(stalled);
    auto port = std::make_unique<FakePort>();
    FakePort* fake = port.get();
    RigLineConfig config;
    config.frame_gap = 300 * kMs;
    Fixture b(std::move(port), config);
    console::SendCommand(*b.state, console::CatOpcode::DialLock);
    b.RunFor(1 * kSecond);
    fake->stalled = stalled;
    for (int i = 0; i < 20; ++i) console::SendCommand(*b.state, console::CatOpcode::Clarifier);
    const int64_t quit = b.tm->host().Now();
    try {
      b.tm->machine().dos().Exit(0);
    } catch (const pc::ProgramExit&) {
    }
    RigLine* lines[] = {&b.line};
    DrainLines(b.tm->host(), lines, kExitDrain);
    const int64_t took = b.tm->host().Now() - quit;
    fake->rig.AdvanceTo(b.tm->host().Now() + kSecond);
    const auto notes = b.line.ExitNotes();
    if (!stalled) {
      EXPECT_EQ(fake->wire.size(), 21u * 7);
      EXPECT_EQ(fake->words.size(), 42u);
      EXPECT_TRUE(notes.empty()) << notes[0];
      EXPECT_LT(took, 21 * (7 * kCharacter + config.frame_gap));
    } else {
      EXPECT_EQ(fake->wire.size(), 7u);
      EXPECT_LT(took, 2 * RigLine::kStall);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find("20 commands did not reach the rig"), std::string::npos) << notes[0];
      EXPECT_NE(notes[0].find("1 command still held by the port at the end"), std::string::npos) << notes[0];
    }
  }
}

// The port is away: requests are answered as not carried out; a cancelled
// request is never called back.
TEST(RigLineTest, RequestsFailWhileThePortIsAwayAndCancelledOnesAreForgotten) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port));
  std::vector<std::pair<bool, rigsim::RigState>> results;
  const uint64_t cancelled = b.line.Submit(SplitTo(true, &results));
  b.line.Cancel(cancelled);
  fake->ready = false;
  b.line.Submit(SplitTo(true, &results));
  b.RunFor(1 * kSecond);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].first);
  EXPECT_TRUE(fake->wire.empty());
}

// A port that takes nothing for a while: commands wait whole, beyond the
// bound they are dropped whole; when it takes data again what it held goes
// first, then the waiting commands one at a time with the quiet time after
// each, and the rig reads every block that reached it as sent.
TEST(RigLineTest, AStalledPortGetsWholeCommandsPacedWhenItTakesDataAgain) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  RigLineConfig config;
  config.max_waiting = 10 * (7 * kCharacter + kDefaultFrameGap);
  Fixture b(std::move(port), config);
  console::SendCommand(*b.state, console::CatOpcode::Split);
  b.RunFor(1 * kSecond);
  fake->stalled = true;
  // One command goes into the port's own buffer (its backlog); ten wait
  // here; the last four are dropped.
  for (int i = 0; i < 15; ++i) {
    console::SendCommand(*b.state, i % 2 ? console::CatOpcode::Clarifier : console::CatOpcode::DialLock);
  }
  b.RunFor(5 * kSecond);
  EXPECT_EQ(fake->wire.size(), 7u);
  fake->Release(b.tm->host().Now());
  b.RunFor(5 * kSecond);
  ASSERT_EQ(fake->wire.size(), 7u * 12);
  std::vector<std::string> commands;
  for (const auto& w : fake->words)
    if (w != "dropped 0D 0A") commands.push_back(w);
  ASSERT_EQ(commands.size(), 12u);
  EXPECT_EQ(commands[1], "LOCK ON");
  EXPECT_EQ(commands[11], "LOCK OFF");
  EXPECT_EQ(fake->words.size(), 24u);  // and the CR LF behind each dropped
  const auto notes = b.line.ExitNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("4 commands did not reach the rig"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("4 commands dropped while the port took nothing"), std::string::npos) << notes[0];
}

// The port goes away in the middle of a command and comes back as a new
// device before the command ends: the new device gets nothing more of that
// command, and the next one whole. A command cut inside its block did not
// reach the rig; one whose block had gone did, and the trace, the tracked rig
// and the note after exit agree on which. Commands while the port was away
// are counted.
TEST(RigLineTest, ANewDeviceStartsAtTheBeginningOfACommand) {
  struct {
    int cut_after;
    std::vector<std::string> words;
    const char* traced;
    const char* note;
  } cases[] = {
      {3, {"dropped 00 00 00", "MR/VFO: MR CH 0", "dropped 0D 0A"},
       "cut off after 3 bytes, the port went away: 00 00 00 00 01 0D 0A",
       "2 commands did not reach the rig: 1 command sent while the port was away; 1 command cut off when the port "
       "went away"},
      {5, {"SPLIT ON", "MR/VFO: MR CH 0", "dropped 0D 0A"}, nullptr,
       "1 command did not reach the rig: 1 command sent while the port was away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut_after);
    TraceCapture trace;
    auto port = std::make_unique<FakePort>();
    FakePort* fake = port.get();
    Fixture b(std::move(port), RigLineConfig{}, trace.file());
    b.tm->host().At(b.tm->host().Now() + c.cut_after * kCharacter, [fake] { ++fake->generation; });
    console::SendCommand(*b.state, console::CatOpcode::Split);
    b.RunFor(1 * kSecond);
    EXPECT_EQ(fake->wire.size(), static_cast<size_t>(c.cut_after));
    fake->ready = false;
    console::SendCommand(*b.state, console::CatOpcode::Split);
    b.RunFor(1 * kSecond);
    fake->ready = true;
    ++fake->generation;
    console::SendCommand(*b.state, console::CatOpcode::MrVfo);
    b.RunFor(1 * kSecond);
    ASSERT_EQ(fake->wire.size(), c.cut_after + 7u);
    EXPECT_EQ(fake->words, c.words);
    EXPECT_EQ(b.line.tracked().state(), fake->rig.state());
    const std::string text = trace.Text();
    // What the rig read is never called lost.
    if (c.traced) {
      EXPECT_NE(text.find(c.traced), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("cut off"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("not sent, the port is away: 00 00 00 00 01 0D 0A"), std::string::npos) << text;
    EXPECT_EQ(b.line.ExitNotes(), std::vector<std::string>{c.note});
  }
}

// A port that held a command and then went away (or came back as a new
// device) never sent it: the tracked rig never reads it, the trace says so
// and the note counts it; the next command goes whole to the new device.
TEST(RigLineTest, WhatAPortHeldWhenItWentAwayNeverReachedTheRig) {
  TraceCapture trace;
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port), RigLineConfig{}, trace.file());
  fake->stalled = true;
  console::SendCommand(*b.state, console::CatOpcode::Clarifier);
  b.RunFor(100 * kMs);
  EXPECT_EQ(fake->backlog, 7u);
  fake->held.clear();
  fake->backlog = 0;
  fake->stalled = false;
  ++fake->generation;
  b.RunFor(100 * kMs);
  console::SendCommand(*b.state, console::CatOpcode::DialLock);
  b.RunFor(1 * kSecond);
  EXPECT_EQ(fake->Values(), CommandFrame(0x04));
  EXPECT_FALSE(b.line.tracked().state().clarifier);
  EXPECT_TRUE(b.line.tracked().state().lock);
  const std::string text = trace.Text();
  EXPECT_NE(text.find("the port was opened anew holding 7 bytes of 00 00 00 00 09 0D 0A: not sent"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("CLAR"), std::string::npos) << text;
  EXPECT_EQ(b.line.ExitNotes(),
            std::vector<std::string>{"1 command did not reach the rig: 1 command cut off when the port went away"});
}

// Without a panel of its own (a real rig), the line offers the tracked
// rig's, named for what it is; the simulator keeps its own.
TEST(RigLineTest, ARealRigGetsThePanelOfWhatItWasTold) {
  RigLine real(std::make_unique<FakePort>(), RigLineConfig{});
  real.LineSettingsChanged(testsupport::RigLineSettings());
  for (uint8_t byte : std::initializer_list<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x01}) real.Transmit(byte, 0);
  const auto lines = real.PanelLines(25);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "FT-757GX, as vorad told it");
  EXPECT_LE(lines.size(), 25u);
  RigLine sim(std::make_unique<SimBackend>(), RigLineConfig{});
  EXPECT_EQ(sim.PanelLines(25)[0], "FT-757GX (simulated)");
  RigLineConfig off;
  off.tracked_panel = false;
  EXPECT_TRUE(RigLine(std::make_unique<FakePort>(), off).PanelLines(25).empty());
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// The panel's lines under the title, the times of day as HH:MM:SS.
std::vector<std::string> OwnPanelLines(const RigLine& line) {
  static const std::regex kTime("[0-9]{2}:[0-9]{2}:[0-9]{2}");
  std::vector<std::string> lines = line.PanelLines(0);
  std::vector<std::string> own;
  for (size_t i = 1; i < lines.size() && (lines[i].starts_with(" port") || lines[i].starts_with(" loading") ||
                                          (!own.empty() && own.back().starts_with(" port")));
       ++i)
    own.push_back(std::regex_replace(lines[i], kTime, "HH:MM:SS"));
  return own;
}

// The port goes away, comes back, stalls and takes data again: the panel
// says so each time, with what it cost, and its version changes so that it
// is drawn again.
TEST(RigLineTest, ThePanelShowsAPortAwayOrStalledAndWhenItIsBack) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Fixture b(std::move(port));
  console::SendCommand(*b.state, console::CatOpcode::Split);
  b.RunFor(1 * kSecond);
  EXPECT_TRUE(OwnPanelLines(b.line).empty());
  using Lines = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<void()> act;
    int commands;  // sent after the act
    Lines expected;
  } steps[] = {
      {"away", [&] { fake->ready = false; }, 3, Lines{" port away since HH:MM:SS", " 3 commands lost meanwhile"}},
      {"back",
       [&] {
         // Opened again in the backend's service, which the line's own
         // update follows.
         fake->ready = true;
         ++fake->generation;
         b.line.Advance(b.tm->host().Now());
       },
       0, Lines{" port back at HH:MM:SS", " away from HH:MM:SS, 3 lost"}},
      // One command goes into the port's own buffer and stays there, two
      // wait behind it.
      {"stalled", [&] { fake->stalled = true; }, 3, Lines{" port stalled since HH:MM:SS", " 2 commands waiting"}},
      {"moving again", [&] { fake->Release(b.tm->host().Now()); }, 0,
       Lines{" port back at HH:MM:SS", " stalled from HH:MM:SS, none lost"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const uint64_t version = b.line.PanelVersion();
    s.act();
    for (int i = 0; i < s.commands; ++i) console::SendCommand(*b.state, console::CatOpcode::DialLock);
    b.RunFor(2 * kSecond);
    EXPECT_EQ(OwnPanelLines(b.line), s.expected);
    EXPECT_NE(b.line.PanelVersion(), version);
  }
  // Within the rows given, the line's own lines come first.
  const auto short_panel = b.line.PanelLines(3);
  ASSERT_EQ(short_panel.size(), 3u);
  EXPECT_TRUE(short_panel[1].starts_with(" port back at ")) << short_panel[1];
}

// The console's memory load, as the line hears of it: shown within its
// group only, and gone with the group's end, nested groups included.
TEST(RigLineTest, ThePanelShowsAMemoryLoadUntilItsGroupEnds) {
  RigLine line(std::make_unique<FakePort>(), RigLineConfig{});
  pc::RigView& view = line;
  view.LoadProgress(1, 9);  // outside a group: no load
  EXPECT_TRUE(OwnPanelLines(line).empty());
  view.BeginGroup();
  view.BeginGroup();
  view.LoadProgress(3, 9);
  EXPECT_EQ(OwnPanelLines(line), std::vector<std::string>{" loading memories: channel 3 of 9"});
  view.LoadProgress(10, 9);  // the file grew meanwhile
  EXPECT_EQ(OwnPanelLines(line), std::vector<std::string>{" loading memories: channel 10"});
  view.EndGroup();
  EXPECT_FALSE(OwnPanelLines(line).empty());
  view.EndGroup();
  EXPECT_TRUE(OwnPanelLines(line).empty());
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// Another program's set of VFO A's frequency, its answer noted.
RigRequest SetFrequencyTo(RigBlock block, std::vector<bool>* answers) {
  RigRequest r;
  r.source = "rigctld 127.0.0.1:5000";
  r.next_block = [block, sent = false](const rigsim::RigState&) mutable -> std::optional<RigBlock> {
    if (std::exchange(sent, true)) return std::nullopt;
    return block;
  };
  r.done = [answers](bool ok, const rigsim::RigState&) { answers->push_back(ok); };
  return r;
}

// A port lost while another program's set is on its way: the program is
// told it failed only when what the rig holds of it is then known (the
// block never left) or unknown to everyone (it may have); a block that had
// left is answered as carried out. What the block would change stays
// unknown until a later block sets it.
TEST(RigLineTest, ASetLostWithItsPortIsAnsweredByWhatIsKnown) {
  const RigBlock to_7_05 = {0x00, 0x50, 0x70, 0x00, 0x0A};
  const RigBlock to_14_2 = {0x00, 0x00, 0x42, 0x01, 0x0A};
  struct {
    const char* what;
    bool held;               // the port still held the block when lost
    size_t never_passed_on;  // of what it held
    bool reopened;           // opened anew rather than gone
    bool answer;
    std::optional<uint32_t> frequency;  // as tracked after
  } cases[] = {
      {"a connection reset while its peer had not acknowledged the block", true, 0, false, false, std::nullopt},
      {"the same, reconnected before the line looked", true, 0, true, false, std::nullopt},
      {"a connection reset before the block was passed on", true, 5, false, false, 700'000},
      {"a port lost right after the block left it", false, 0, false, true, 705'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto port = std::make_unique<FakePort>();
    FakePort* fake = port.get();
    Fixture b(std::move(port));
    std::vector<bool> answers;
    fake->stalled = c.held;
    b.line.Submit(SetFrequencyTo(to_7_05, &answers));
    b.RunFor(c.held ? 100 * kMs : 1 * kMs);
    fake->never_passed_on = c.never_passed_on;
    if (c.reopened)
      ++fake->generation;
    else
      fake->ready = false;
    fake->held.clear();
    fake->backlog = 0;
    b.RunFor(100 * kMs);
    EXPECT_EQ(answers, std::vector<bool>{c.answer});
    EXPECT_EQ(b.line.TrackedState().KnownOperating(), c.frequency);
    // Unknown until a command sets it.
    fake->ready = true;
    fake->stalled = false;
    ++fake->generation;
    b.RunFor(2 * kSecond);
    EXPECT_EQ(b.line.TrackedState().KnownOperating(), c.frequency);
    b.line.Submit(SetFrequencyTo(to_14_2, &answers));
    b.RunFor(kSecond);
    EXPECT_EQ(answers.back(), true);
    EXPECT_EQ(b.line.TrackedState().KnownOperating(), 1'420'000u);
  }
}

}  // namespace
}  // namespace host
