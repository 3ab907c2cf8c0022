// The line to the rig: pacing after each command, the tracked rig and the
// trace, other programs' requests between the console's commands, and whole
// commands when the port stalls, goes away or comes back.
#include "host/ports/rig_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "host/ports/sim_backend.h"
#include "seriallink/serial_link.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testbench::kMs;
using testbench::kSecond;
using testbench::TestMachine;

constexpr int64_t kCharacter = testbench::kRigCharacter;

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
    rig.Feed(byte, time + kCharacter);
  }
  void Service(pc::Uart8250&, int64_t now) override { rig.AdvanceTo(now); }
  int64_t NextDeadline() const override { return rig.NextDeadline().value_or(pc::kNever); }
  bool Ready() const override { return ready; }
  size_t Backlog() const override { return backlog; }
  uint64_t Generation() const override { return generation; }
  // The port takes data again: what it held goes out back to back now.
  void Release(int64_t now) {
    stalled = false;
    for (uint8_t b : held) {
      wire.push_back({b, now});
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
  std::vector<uint8_t> held;
  std::vector<std::pair<uint8_t, int64_t>> wire;
  rigsim::Ft757Model rig;
  std::vector<std::string> words;

  std::vector<uint8_t> Values() const {
    std::vector<uint8_t> v;
    for (const auto& [b, t] : wire) v.push_back(b);
    return v;
  }
};

// The console on a machine whose COM1 is a RigLine over `inner`, with the
// line's Service run by the bench's wait as the host's wait runs it.
struct Bench {
  explicit Bench(std::unique_ptr<ComBackend> inner, RigLineConfig config = {},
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
  std::vector<uint8_t> f;
  for (int pair = 3; pair >= 0; --pair)
    f.push_back(static_cast<uint8_t>((digits[2 * pair] - '0') << 4 | (digits[2 * pair + 1] - '0')));
  f.insert(f.end(), {0x0A, 0x0D, 0x0A});
  return f;
}

// Thirty frequencies queued at once, more than the driver's ring holds: with
// the quiet time after each CR LF the rig reads every one, in order, and the
// bytes are exactly the console's; with --frame-gap=0 they run into each
// other and the rig ends elsewhere.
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
    Bench b(std::move(port), config);
    std::vector<uint8_t> expected;
    std::vector<std::string> expected_words;
    for (int i = 0; i < 30; ++i) {
      char digits[9];
      std::snprintf(digits, sizeof digits, "014%05d", 20000 + i);
      console::SendFrequency(*b.state, digits);  // waits for room in the ring
      const auto frame = FrequencyFrame(digits);
      expected.insert(expected.end(), frame.begin(), frame.end());
      expected_words.push_back("SET FREQ " + rigsim::FormatFrequency(1'400'000 + 20'000 + i));
      expected_words.push_back("dropped 0D 0A");
    }
    b.RunFor(10 * kSecond);
    EXPECT_EQ(fake->Values(), expected);
    EXPECT_EQ(fake->words == expected_words, c.all_read) << ::testing::PrintToString(fake->words);
    EXPECT_EQ(fake->rig.state().vfo[0] == 1'400'000 + 20'029, c.all_read);
    EXPECT_EQ(b.line.tracked().state(), fake->rig.state());  // the tracked rig read it the same way
    // Inside a command the bytes follow at once; the next command's first
    // byte waits for the quiet time after the LF.
    for (size_t i = 1; i < fake->wire.size(); ++i) {
      SCOPED_TRACE(i);
      const int64_t step = fake->wire[i].second - fake->wire[i - 1].second;
      EXPECT_EQ(step, kCharacter + (i % 7 == 0 ? c.gap : 0));
    }
  }
}

// A command after the line has been quiet long enough goes at once.
TEST(RigLineTest, ACommandOnAQuietLineGoesAtOnce) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Bench b(std::move(port));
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
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("vorad-rigline-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  std::string error;
  auto file = TraceFile::Open((dir / "t.log").string(), 0, &error);
  ASSERT_TRUE(file) << error;
  RigLineConfig config;
  config.port = 2;
  config.frame_gap = 0;
  int64_t clock = 1 * kMs;
  RigLine line(std::make_unique<FakePort>(), config, file, [&] { return clock; });
  line.LineSettingsChanged(testbench::RigLineSettings());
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
  std::filesystem::remove_all(dir);
}

TEST(RigLineTest, AFailedTraceWriteIsNotedOnceAmongThePortsSharingTheFile) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto file = std::make_shared<TraceFile>(fd, "/dev/full", 0);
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
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("vorad-rigline-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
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
  std::filesystem::remove_all(dir);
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
// read it; the console's command waiting meanwhile goes first.
TEST(RigLineTest, RequestsGoBetweenTheConsolesCommandsNeverInside) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Bench b(std::move(port));
  std::vector<std::pair<bool, rigsim::RigState>> results;
  console::SendFrequency(*b.state, "01420000");
  console::SendFrequency(*b.state, "01420001");
  ASSERT_NE(b.line.Submit(SplitTo(true, &results)), 0u);
  b.RunFor(2 * kSecond);

  std::vector<uint8_t> expected = FrequencyFrame("01420000");
  const auto second = FrequencyFrame("01420001");
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), {0, 0, 0, 0, 0x01});
  EXPECT_EQ(fake->Values(), expected);
  EXPECT_EQ(fake->words, (std::vector<std::string>{"SET FREQ 14.20000", "dropped 0D 0A", "SET FREQ 14.20001",
                                                   "dropped 0D 0A", "SPLIT ON"}));
  // The block followed the second command's LF by the quiet time.
  EXPECT_EQ(fake->wire[14].second - fake->wire[13].second, kCharacter + kDefaultFrameGap);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].first);
  EXPECT_TRUE(results[0].second.split);
  EXPECT_EQ(b.line.tracked().recent().back().from, "rigctld 127.0.0.1:5000");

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

// The port is away: requests are answered as not carried out; a cancelled
// request is never called back.
TEST(RigLineTest, RequestsFailWhileThePortIsAwayAndCancelledOnesAreForgotten) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Bench b(std::move(port));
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
  config.max_waiting_bytes = 10 * 7;
  Bench b(std::move(port), config);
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
// device before the command ends: the new device gets nothing of that
// command, and the next one whole. Commands while it was away are counted.
TEST(RigLineTest, ANewDeviceStartsAtTheBeginningOfACommand) {
  auto port = std::make_unique<FakePort>();
  FakePort* fake = port.get();
  Bench b(std::move(port));
  b.tm->host().At(b.tm->host().Now() + 3 * kCharacter, [fake] { ++fake->generation; });
  console::SendCommand(*b.state, console::CatOpcode::Split);
  b.RunFor(1 * kSecond);
  EXPECT_EQ(fake->wire.size(), 3u);  // the head only, which the rig drops
  fake->ready = false;
  console::SendCommand(*b.state, console::CatOpcode::Split);
  b.RunFor(1 * kSecond);
  fake->ready = true;
  ++fake->generation;
  console::SendCommand(*b.state, console::CatOpcode::MrVfo);
  b.RunFor(1 * kSecond);
  ASSERT_EQ(fake->wire.size(), 3u + 7);
  EXPECT_EQ(fake->words, (std::vector<std::string>{"dropped 00 00 00", "MR/VFO: MR CH 0", "dropped 0D 0A"}));
  const auto notes = b.line.ExitNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "2 commands did not reach the rig: 2 commands sent while the port was away");
}

// Without a panel of its own (a real rig), the line offers the tracked
// rig's, named for what it is; the simulator keeps its own.
TEST(RigLineTest, ARealRigGetsThePanelOfWhatItWasTold) {
  RigLine real(std::make_unique<FakePort>(), RigLineConfig{});
  real.LineSettingsChanged(testbench::RigLineSettings());
  for (uint8_t byte : {0x00, 0x00, 0x00, 0x00, 0x01}) real.Transmit(byte, 0);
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
