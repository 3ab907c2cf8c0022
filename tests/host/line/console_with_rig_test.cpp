// The whole console against the simulated rig, on the virtual clock: what
// the operator does in the menus shows in the rig's state, and the rig's
// reading of the stream (CR LF dropped, or frames misread) in its report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "console/channel_files.h"
#include "console/console_state.h"
#include "console/features.h"
#include "host/files/directory_files.h"
#include "host/line/rig_line.h"
#include "host/devices/sim_backend.h"
#include "pc/text_file.h"
#include "rigsim/ft757_model.h"
#include "support/console_on_rig_line.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testsupport::kMs;
using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

const std::filesystem::path kExamples = VORAD_EXAMPLES;

class ConsoleWithRig {
 public:
  explicit ConsoleWithRig(int64_t block_timeout = rigsim::kDefaultBlockTimeout)
      : sim_(block_timeout), tm_(Options(&sim_)), state_(tm_.machine()) {
    sim_.model().SetEventHandler([this](const rigsim::Event& e) { words_.push_back(e.words); });
    tm_.CopyFrom(kExamples);
    tm_.KeyAt(time_, keys::PgDn());
  }

  // Each key `gap` after the one before.
  void Keys(const std::string& text, int64_t gap = kSecond) {
    for (char c : text) Key(c == '\r' ? keys::Enter() : keys::Char(c), gap);
  }
  void Key(pc::KeyStroke stroke, int64_t gap = kSecond) {
    time_ += gap;
    tm_.KeyAt(time_, stroke);
  }
  // Runs the console until `tail` after the last key.
  void Run(int64_t tail = 2 * kSecond) {
    tm_.host().SetTimeLimit(time_ + tail);
    const auto r = tm_.Run([this] { console::RunConsole(state_); });
    EXPECT_TRUE(r.exhausted) << "the console ended early";
    // The rig's own timer runs out on whatever it still holds.
    sim_.model().AdvanceTo(tm_.host().Now() + kSecond);
  }

  const rigsim::RigState& rig() const { return sim_.model().state(); }
  const std::vector<std::string>& words() const { return words_; }
  size_t Count(const std::string& w) const {
    size_t n = 0;
    for (const auto& x : words_) n += x == w;
    return n;
  }

 private:
  static TestMachine::Options Options(pc::SerialLine* line) {
    TestMachine::Options o;
    o.com1_line = line;
    return o;
  }

  SimBackend sim_;
  TestMachine tm_;
  console::ConsoleState state_;
  std::vector<std::string> words_;
  int64_t time_ = 500 * kMs;
};

TEST(ConsoleWithRig, EachFrontPanelItemActsOnTheRig) {
  using rigsim::RigState;
  struct {
    const char* keys;
    std::function<void(RigState&)> change;
  } cases[] = {
      {"1", [](RigState& r) { r.split = true; }},
      {"2", [](RigState& r) { r.mode = rigsim::Mode::Memory; }},
      {"4", [](RigState& r) { r.lock = true; }},
      {"7", [](RigState& r) { r.clarifier = true; }},
      {"a", [](RigState& r) { r.active = rigsim::Vfo::B; }},
      {"5", [](RigState& r) { r.vfo[0] = 750'000; }},
      {"6", [](RigState& r) { r.vfo[0] = 650'000; }},
      {"53", [](RigState& r) { r.vfo[0] = 750'000, r.memory[0] = 750'000; }},   // VFO to memory
      {"59", [](RigState& r) { r.vfo[0] = 700'000, r.memory[0] = 750'000; }},   // exchanged
      {"50", [](RigState& r) { r.vfo[0] = 700'000; }},                          // memory to VFO
      {"22", [](RigState&) {}},                                                 // and back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ConsoleWithRig s;
    s.Keys(c.keys);
    s.Run();
    RigState expected;
    c.change(expected);
    EXPECT_EQ(s.rig(), expected);
    // Every frame was read as a command; its CR LF dropped once the line
    // went quiet.
    EXPECT_EQ(s.Count("dropped 0D 0A"), std::string(c.keys).size());
  }
}

TEST(ConsoleWithRig, AFrequencySetThroughItemEightShowsOnTheRig) {
  ConsoleWithRig s;
  s.Keys("8");
  s.Keys("7.1\r");   // typed over the field: 7.120000, that is 7.12 MHz
  s.Keys("nn,o");    // two 10 Hz steps and 1 kHz, then back to the menu
  s.Run();
  EXPECT_EQ(s.rig().vfo[0], 712'102u);
  EXPECT_EQ(s.rig().Operating(), 712'102u);
  EXPECT_EQ(s.Count("SET FREQ 7.12000"), 1u);
  EXPECT_EQ(s.Count("SET FREQ 7.12102"), 1u);
}

TEST(ConsoleWithRig, LoadingTheExampleChannelFileFillsTheMemoriesInOrder) {
  // The frequencies of the example file's channel lines, in 10 Hz units.
  std::vector<uint32_t> channels;
  {
    // The examples as they are, on the host.
    host::DirectoryFiles examples(kExamples);
    TestMachine::Options o;
    o.com1 = false;
    o.files = &examples;
    TestMachine tm(o);
    pc::TextFile file(tm.machine(), "HF.MEM", "test HF.MEM");
    while (!file.AtEnd()) {
      const std::string line = file.ReadLine();
      if (line.size() >= 18 && line[17] == '.') channels.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, 8))));
    }
  }
  ASSERT_GE(channels.size(), 2u);
  ASSERT_LE(channels.size(), 10u);

  ConsoleWithRig s;
  s.Keys("]");
  s.Key(keys::Enter());  // the only .MEM file
  s.Run(static_cast<int64_t>(channels.size()) * 6 * kSecond);
  for (size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(s.rig().memory[i], channels[i]) << "channel " << i;
  EXPECT_EQ(s.rig().mode, rigsim::Mode::Vfo);
  EXPECT_EQ(s.rig().channel, static_cast<int>(channels.size() % 10));
  EXPECT_EQ(s.Count("SET FREQ 3.57300"), 1u);
}

TEST(ConsoleWithRig, QuickFramesWithALongBlockTimeoutAreMisread) {
  // A second apart, each CR LF is dropped once the line goes quiet; with a
  // rig that waits longer than the gap between the frames, the CR LF of
  // one frame is read in front of the next and the rig misreads them.
  ConsoleWithRig apart;
  apart.Keys("17");
  apart.Run();
  EXPECT_TRUE(apart.rig().split);
  EXPECT_TRUE(apart.rig().clarifier);
  EXPECT_EQ(apart.words(), (std::vector<std::string>{"SPLIT ON", "dropped 0D 0A", "CLAR ON", "dropped 0D 0A"}));

  ConsoleWithRig close(5 * kSecond);
  close.Keys("17", 200 * kMs);
  close.Run();
  EXPECT_TRUE(close.rig().split);
  EXPECT_FALSE(close.rig().clarifier);
  ASSERT_GE(close.words().size(), 2u);
  EXPECT_EQ(close.words()[0], "SPLIT ON");
  EXPECT_EQ(close.words()[1], "unknown opcode 00");  // 0D 0A 00 00 00
}

}  // namespace
}  // namespace host

// --- The whole console, the line to the rig and the simulator ---------------

namespace host {
namespace {

using testsupport::kRigCharacter;

// The simulated rig behind a port that can stop taking bytes, as a stalled
// adapter does: what it holds is its backlog, and it goes on to the rig back
// to back once the port moves again.
class StoppablePort : public ComBackend {
 public:
  void Transmit(uint8_t byte, int64_t time) override {
    if (stopped_) {
      held_.push_back(byte);
      return;
    }
    sim_.Transmit(byte, time);
    if (stop_after_ > 0 && --stop_after_ == 0) stopped_ = true;
  }
  // As a serial device's output queue is flushed; off unless allowed.
  bool TakeBack() override {
    if (!take_back_) return false;
    held_.clear();
    return true;
  }
  void LineSettingsChanged(const pc::LineSettings& s) override { sim_.LineSettingsChanged(s); }
  void NoteSource(std::string_view from) override { sim_.NoteSource(from); }
  int64_t NextDeadline() const override { return sim_.NextDeadline(); }
  void Service(pc::Uart8250& uart, int64_t now) override { sim_.Service(uart, now); }
  size_t Backlog() const override { return held_.size(); }

  void Stop() { stopped_ = true; }
  // Stops once `bytes` more have gone through: in the middle of a command.
  void StopAfter(int bytes) { stop_after_ = bytes; }
  void AllowTakeBack() { take_back_ = true; }
  void Go(int64_t now) {
    stopped_ = false;
    for (uint8_t b : held_) {
      sim_.Transmit(b, now);
      now += kRigCharacter;
    }
    held_.clear();
  }
  SimBackend& sim() { return sim_; }

 private:
  SimBackend sim_;
  bool stopped_ = false;
  int stop_after_ = 0;
  bool take_back_ = false;
  std::vector<uint8_t> held_;
};

// The console on the line to the rig over the stoppable simulator, with
// the example help and channel files and a scan list of its own.
class ConsoleOnLine : public testsupport::ConsoleOnRigLine<StoppablePort> {
 public:
  explicit ConsoleOnLine(int64_t frame_gap) : ConsoleOnRigLine(std::make_unique<StoppablePort>(), frame_gap) {
    for (const char* name : {"FTHELP.TXT", "HF.MEM"}) {
      std::ifstream in(kExamples / name, std::ios::binary);
      tm_.WriteFile(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::string scan = "Quick hands\r\n";
    for (int k = 0; k < kScanChannels; ++k) scan += ScanChannel(k) + "\r\n";
    tm_.WriteFile("Y757A.LST", scan);
  }

  static constexpr int kScanChannels = 7;
  // Scan channel k: 14.1k MHz.
  static std::string ScanDigits(int k) { return "0141" + std::to_string(k) + "000"; }
  static std::string ScanChannel(int k) {
    return ScanDigits(k) + "       14.1" + std::to_string(k) + "000 channel " + std::to_string(k);
  }

  // Something else at the current point of the script.
  void Then(std::function<void()> action) { tm_.host().At(time_, std::move(action)); }
  void Submit(RigRequest r) {
    Then([this, r = std::move(r)]() mutable { answers_.push_back(line_.Submit(std::move(r)) != 0); });
  }

  // Runs the console until `tail` after the script, or until it ends, and
  // then lets the line finish as vorad does at exit.
  void Run(int64_t tail = 3 * kSecond) {
    tm_.host().SetTimeLimit(time_ + tail);
    const auto r = tm_.Run([this] { console::RunConsole(state_); });
    exited_ = r.exited;
    if (r.exited) {
      tm_.host().SetTimeLimit(tm_.host().Now() + 60 * kSecond);
      RigLine* lines[] = {&line_};
      DrainLines(tm_.host(), lines, kExitDrain);
      ended_at_ = tm_.host().Now();
    }
    port_->sim().model().AdvanceTo(tm_.host().Now() + kSecond);
  }

  // Blocks the rig read otherwise than they were sent: an unknown opcode,
  // digits that are no BCD, anything dropped but a line end.
  std::vector<std::string> Misread() const {
    std::vector<std::string> bad;
    for (const auto& e : events_) {
      const bool line_end = e.kind == rigsim::EventKind::Dropped && e.bytes == std::vector<uint8_t>{0x0D, 0x0A};
      if (e.kind == rigsim::EventKind::Unknown || (e.kind == rigsim::EventKind::Dropped && !line_end) ||
          e.words.find("bad BCD") != std::string::npos)
        bad.push_back(e.Text());
    }
    return bad;
  }
  size_t Count(std::string_view prefix) const {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                             [&](const rigsim::Event& e) { return e.words.starts_with(prefix); }));
  }
  // When the rig was last tuned (its last set-frequency carried out).
  int64_t LastTuned() const {
    for (auto e = events_.rbegin(); e != events_.rend(); ++e)
      if (e->kind == rigsim::EventKind::Command && e->words.starts_with("SET FREQ")) return e->time;
    return 0;
  }
  std::string Cells(int row, int first, int last) const {
    return tm_.Row(row).substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
  }

  bool exited() const { return exited_; }
  int64_t ended_at() const { return ended_at_; }
  int bells() { return tm_.host().bells(); }
  void Snap(std::string text) { snap_ = std::move(text); }
  // Where a row's requests note their answers: this run's own.
  std::vector<bool>* program_answers() { return &program_answers_; }
  const std::string& snap() const { return snap_; }

 private:
  std::vector<bool> answers_;
  std::vector<bool> program_answers_;
  bool exited_ = false;
  int64_t ended_at_ = 0;
  std::string snap_;
};

// A request of another program that sends one block, and notes its answer.
RigRequest OneBlock(uint8_t opcode, std::vector<bool>* answers, const char* source = "rigctld 127.0.0.1:4000") {
  RigRequest r;
  r.source = source;
  r.next_block = [opcode, sent = false](const rigsim::RigState&) mutable -> std::optional<RigBlock> {
    if (std::exchange(sent, true)) return std::nullopt;
    return RigBlock{0, 0, 0, 0, opcode};
  };
  r.done = [answers](bool ok, const rigsim::RigState&) { answers->push_back(ok); };
  return r;
}

constexpr int64_t kHeld = 33 * kMs;  // a held key repeats 30 times a second
// The rig holds what the console last sent within one command and one
// quiet time of it, and the time the rig takes to read its block.
constexpr int64_t kFollow = 7 * kRigCharacter + kDefaultFrameGap + 5 * kRigCharacter;

// What the operator (and another program) do, and what the rig holds after:
// no block misread and no key lost. The same with --frame-gap=0 shows the
// line as it was without the quiet time, so each row can fail.
TEST(ConsoleOnTheLine, TheRigHoldsWhatTheOperatorMeant) {
  const auto held_key = [](ConsoleOnLine& s) {
    s.Keys("8\r");
    for (int i = 0; i < 60; ++i) s.Key(keys::Char('n'), i == 0 ? kSecond : kHeld);
  };
  const auto scan_arrows = [](ConsoleOnLine& s) {
    s.Keys("s\r");
    s.Key(keys::Char('p'), kSecond);  // pauses during channel 0's hold
    for (int i = 0; i < 40; ++i) s.Key(keys::Up(), i == 0 ? kSecond : kHeld);
    // Each key ended the hold of the one before: nothing is left to show
    // once the last key has been handled.
    s.Wait(100 * kMs);
    s.Then([&s] { s.Snap(s.Cells(4, 7, 14)); });
  };
  const auto stopped_port = [](ConsoleOnLine& s) {
    s.Keys("7");
    s.Then([&s] { s.port().Stop(); });
    for (int i = 0; i < 30; ++i) s.Key(keys::Char('7'), 100 * kMs);
    s.Wait(2 * kSecond);
    s.Then([&s] { s.port().Go(s.tm().host().Now()); });
    s.Wait(5 * kSecond);
  };
  struct Case {
    const char* what;
    int64_t gap;
    std::function<void(ConsoleOnLine&)> act;
    std::function<void(ConsoleOnLine&)> expect;
    bool misreads;
  };
  const Case cases[] = {
      {"a held tuning key: 60 steps of N at 30 a second", kDefaultFrameGap,
       held_key,
       [](ConsoleOnLine& s) {
         EXPECT_EQ(s.Cells(4, 29, 37), " 14.20057");
         EXPECT_EQ(s.rig().vfo[0], 1'420'057u);
         EXPECT_LE(s.LastTuned() - s.last_key(), kFollow);
         EXPECT_GT(s.line().stood_in(), 0u);
       },
       false},
      {"the same, back to back", 0,
       held_key,
       [](ConsoleOnLine& s) {
         EXPECT_EQ(s.Cells(4, 29, 37), " 14.20057");
         EXPECT_EQ(s.line().stood_in(), 0u);
       },
       true},
      {"quick scan arrows: 40 presses of Up at 30 a second, paused", kDefaultFrameGap,
       scan_arrows,
       [](ConsoleOnLine& s) {
         // Up shows the channel at the index and moves on: 40 presses from
         // the pause after channel 0 end on channel 40 mod 7.
         const int channel = 40 % ConsoleOnLine::kScanChannels;
         EXPECT_EQ(s.Cells(4, 7, 14), "14.1" + std::to_string(channel) + "000");
         EXPECT_EQ(s.snap(), s.Cells(4, 7, 14));
         EXPECT_EQ(s.rig().vfo[0], static_cast<uint32_t>(std::stoul(ConsoleOnLine::ScanDigits(channel))));
         EXPECT_LE(s.LastTuned() - s.last_key(), kFollow);
       },
       false},
      {"the same, back to back", 0,
       scan_arrows,
       [](ConsoleOnLine& s) {
         EXPECT_EQ(s.Cells(4, 7, 14), "14.1" + std::to_string(40 % ConsoleOnLine::kScanChannels) + "000");
       },
       true},
      {"Load M, with keys pressed and a program asking for VFO B and back meanwhile", kDefaultFrameGap,
       [](ConsoleOnLine& s) {
         s.Keys("]");
         s.Key(keys::Enter());
         // Two keys end two of the load's pauses early; they are the
         // clarifier and split in the main menu once the load is done.
         s.Key(keys::Char('7'), 2500 * kMs);
         s.Key(keys::Char('1'), 300 * kMs);
         s.Wait(200 * kMs);
         s.Submit(OneBlock(0x05, s.program_answers()));
         s.Submit(OneBlock(0x05, s.program_answers()));
         s.Wait(60 * kSecond);
       },
       [](ConsoleOnLine& s) {
         EXPECT_EQ(s.rig().memory[0], 357'300u);  // the example's channels, in order
         EXPECT_EQ(s.rig().mode, rigsim::Mode::Vfo);
         EXPECT_EQ(s.rig().active, rigsim::Vfo::A);
         EXPECT_TRUE(s.rig().split);
         EXPECT_TRUE(s.rig().clarifier);
         EXPECT_EQ(s.Count("A/B"), 2u);
         EXPECT_EQ(*s.program_answers(), (std::vector<bool>{true, true}));
         // The program's blocks came after the load's last command.
         size_t last_load = 0, first_program = s.events().size();
         for (size_t i = 0; i < s.events().size(); ++i) {
           if (s.events()[i].words.starts_with("MR/VFO")) last_load = i;
           if (!s.events()[i].from.empty()) first_program = std::min(first_program, i);
         }
         EXPECT_GT(first_program, last_load);
       },
       false},
      {"memory stepping, with a program toggling the dial lock meanwhile", kDefaultFrameGap,
       [](ConsoleOnLine& s) {
         s.Keys("2[");
         s.Wait(4 * kSecond);
         s.Submit(OneBlock(0x04, s.program_answers()));
         s.Wait(3500 * kMs);
         s.Submit(OneBlock(0x04, s.program_answers()));
         s.Submit(OneBlock(0x04, s.program_answers()));
         s.Key(keys::Char('x'), 3 * kSecond);  // ends the stepping
       },
       [](ConsoleOnLine& s) {
         EXPECT_EQ(s.rig().mode, rigsim::Mode::Memory);
         EXPECT_EQ(s.rig().channel, static_cast<int>(s.Count("UP")) % 10);
         EXPECT_GE(s.Count("UP"), 4u);
         EXPECT_TRUE(s.rig().lock);
         EXPECT_EQ(*s.program_answers(), (std::vector<bool>{true, true, true}));
       },
       false},
      {"a stopped port: 30 clarifier presses at 10 a second, the port moving again 5 s later", kDefaultFrameGap,
       stopped_port,
       [](ConsoleOnLine& s) {
         // The first went to the port, the next ones up to the bound waited
         // and went once it moved, the rest were dropped whole.
         const size_t reached = s.Count("CLAR");
         EXPECT_GE(reached, 15u);
         EXPECT_LT(reached, 31u);
         EXPECT_EQ(s.rig().clarifier, reached % 2 == 1);
         const auto notes = s.line().ExitNotes();
         ASSERT_EQ(notes.size(), 1u);
         EXPECT_NE(notes[0].find(std::to_string(31 - reached) + " commands did not reach the rig: " +
                                 std::to_string(31 - reached) + " commands dropped while the port took nothing"),
                   std::string::npos)
             << notes[0];
       },
       false},
      {"the same, back to back", 0,
       stopped_port,
       [](ConsoleOnLine& s) { EXPECT_TRUE(s.line().ExitNotes().empty()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.gap ? "" : " (--frame-gap=0)"));
    ConsoleOnLine s(c.gap);
    c.act(s);
    s.Run();
    EXPECT_EQ(s.bells(), 0);
    EXPECT_EQ(!s.Misread().empty(), c.misreads) << ::testing::PrintToString(s.Misread());
    c.expect(s);
  }
}

// Another program moves the rig while the operator tunes: the next key goes
// on from where the rig is, and the screen shows it before that key.
TEST(ConsoleOnTheLine, TheNextKeyGoesOnFromWhereAnotherProgramLeftTheRig) {
  ConsoleOnLine s(kDefaultFrameGap);
  std::vector<bool> answers;
  s.Keys("8\r");  // 14.2 MHz on VFO A
  s.Wait(kSecond);
  RigRequest to_40m = OneBlock(0x0A, &answers);
  to_40m.next_block = [sent = false](const rigsim::RigState&) mutable -> std::optional<RigBlock> {
    if (std::exchange(sent, true)) return std::nullopt;
    return RigBlock{0x00, 0x50, 0x70, 0x00, 0x0A};  // 7.05000 MHz
  };
  s.Submit(std::move(to_40m));
  s.Wait(500 * kMs);
  s.Then([&s] { s.Snap(s.Cells(4, 29, 37)); });
  s.Key(keys::Char('n'));
  s.Wait(kSecond);
  s.Submit(OneBlock(0x05, &answers));  // VFO B, at the simulator's 14.00000
  s.Key(keys::Char('n'));
  s.Key(keys::Char('q'));  // no step: sends what the console holds
  s.Run();
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  EXPECT_EQ(s.snap(), " 7.05    ");
  EXPECT_EQ(s.rig().vfo[0], 705'001u);
  EXPECT_EQ(s.rig().active, rigsim::Vfo::B);
  EXPECT_EQ(s.rig().vfo[1], 1'400'001u);
  EXPECT_EQ(s.Cells(4, 29, 37), " 14.00001");
  EXPECT_TRUE(s.Misread().empty()) << ::testing::PrintToString(s.Misread());
}

// Quit with commands still waiting: with a long quiet time twenty quick
// clarifier presses all reach the rig before vorad ends; behind a port that
// takes nothing the end comes soon and the note says what did not go.
TEST(ConsoleOnTheLine, QuitWithCommandsWaiting) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    ConsoleOnLine s(300 * kMs);
    s.Keys("7");
    if (stopped) s.Then([&s] { s.port().Stop(); });
    for (int i = 0; i < 20; ++i) s.Key(keys::Char('7'), 50 * kMs);
    s.Key(keys::Char('q'), 50 * kMs);
    s.Run(20 * kSecond);
    ASSERT_TRUE(s.exited());
    EXPECT_EQ(s.bells(), 0);
    EXPECT_TRUE(s.Misread().empty()) << ::testing::PrintToString(s.Misread());
    const auto notes = s.line().ExitNotes();
    if (!stopped) {
      EXPECT_EQ(s.Count("CLAR"), 21u);
      EXPECT_TRUE(s.rig().clarifier);
      EXPECT_TRUE(notes.empty()) << notes[0];
    } else {
      EXPECT_EQ(s.Count("CLAR"), 0u);
      EXPECT_LT(s.ended_at() - s.last_key(), 3 * kSecond);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find("21 commands did not reach the rig"), std::string::npos) << notes[0];
    }
  }
}

// Loading the example channel file: the panel beside the console shows
// which channel of how many is being stored, each in turn, and nothing of
// it once the load is over.
TEST(ConsoleOnTheLine, ThePanelShowsHowFarAMemoryLoadHasGot) {
  int channels = 0;
  {
    std::ifstream in(kExamples / "HF.MEM", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      channels += console::IsChannelLine(line) ? 1 : 0;
    }
  }
  ASSERT_GE(channels, 2);
  ConsoleOnLine s(kDefaultFrameGap);
  s.Keys("]");
  s.Key(keys::Enter());  // the only .MEM file
  std::vector<std::string> seen;
  bool shown_at_end = false;
  // A channel takes five seconds: a look every half second sees each.
  for (int i = 0; i < channels * 10 + 10; ++i) {
    s.Wait(500 * kMs);
    s.Then([&] {
      shown_at_end = false;
      for (const std::string& line : s.line().PanelLines(0)) {
        if (!line.starts_with(" loading")) continue;
        shown_at_end = true;
        if (seen.empty() || seen.back() != line) seen.push_back(line);
      }
    });
  }
  s.Run();
  std::vector<std::string> expected;
  for (int k = 1; k <= channels; ++k)
    expected.push_back(" loading memories: channel " + std::to_string(k) + " of " + std::to_string(channels));
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(shown_at_end);
  EXPECT_EQ(s.Count("V>M"), static_cast<size_t>(channels)) << "the load ran to its end";
}

}  // namespace
}  // namespace host

// --- Groups that go out whole or stop whole -----------------------------------

namespace host {
namespace {

// The example file's channel frequencies, in 10 Hz units, in order.
std::vector<uint32_t> ExampleChannels() {
  std::vector<uint32_t> channels;
  std::ifstream in(kExamples / "HF.MEM", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (console::IsChannelLine(line)) channels.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, 8))));
  }
  return channels;
}

// "1-3", "4": a run of numbers as the note names it.
std::string RunOf(int first, int last) {
  return std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
}
std::string ChannelRun(int first, int last) { return (first == last ? "channel " : "channels ") + RunOf(first, last); }

// Where the rig is, in the note's words.
std::string Where(const rigsim::RigState& rig) {
  if (rig.mode == rigsim::Mode::Memory) return "in memory mode on CH " + std::to_string(rig.channel);
  return std::string("in VFO mode on VFO ") + (rig.active == rigsim::Vfo::A ? "A" : "B");
}

// Every part the tracked rig claims to know is what the rig holds.
void ExpectTrackedIsTrue(const rigsim::RigState& tracked, const rigsim::RigState& rig) {
  using rigsim::Usable;
  for (size_t i = 0; i < rig.vfo.size(); ++i) {
    if (Usable(tracked.known.vfo[i])) {
      EXPECT_EQ(tracked.vfo[i], rig.vfo[i]) << "VFO " << i;
    }
  }
  for (size_t i = 0; i < rig.memory.size(); ++i) {
    if (Usable(tracked.known.memory[i])) {
      EXPECT_EQ(tracked.memory[i], rig.memory[i]) << "memory " << i;
    }
  }
  if (Usable(tracked.known.active)) {
    EXPECT_EQ(tracked.active, rig.active);
  }
  if (Usable(tracked.known.mode)) {
    EXPECT_EQ(tracked.mode, rig.mode);
  }
  if (Usable(tracked.known.channel)) {
    EXPECT_EQ(tracked.channel, rig.channel);
  }
  if (Usable(tracked.known.split)) {
    EXPECT_EQ(tracked.split, rig.split);
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// A program's split set, as rigctld sends it: to the other VFO, its
// frequency, back.
RigRequest SplitSet(std::vector<bool>* answers) {
  RigRequest r = OneBlock(0x05, answers);
  r.next_block = [n = 0](const rigsim::RigState&) mutable -> std::optional<RigBlock> {
    switch (n++) {
      case 0: return RigBlock{0, 0, 0, 0, 0x05};
      case 1: return RigBlock{0x00, 0x50, 0x70, 0x00, 0x0A};  // 7.05000 MHz
      case 2: return RigBlock{0, 0, 0, 0, 0x05};
      default: return std::nullopt;
    }
  };
  return r;
}

// A group (a memory load, memory stepping, a program's split set) whose
// port stops taking bytes at some moment for some time: the rig holds only
// what the group's commands before its first loss made of it, nothing of
// the group reaches the rig once the port moves again, the note after exit
// and the panel say what the rig got and where it was left, and the
// tracked rig claims nothing that is not so.
TEST(ConsoleOnTheLine, AGroupGoesOutWholeOrStopsWhole) {
  const std::vector<uint32_t> lines = ExampleChannels();
  ASSERT_EQ(lines.size(), 9u);
  const int channels = static_cast<int>(lines.size());
  enum class Group { Load, Stepping, SplitSet };
  struct Case {
    const char* what;
    Group group;
    int64_t stop_at;   // after the group began
    int stop_inside;   // then: after this many more bytes, inside a command
    int64_t stop_for;
  };
  const Case cases[] = {
      {"Load M, a 30 s stall 8 s in", Group::Load, 8 * kSecond, 0, 30 * kSecond},
      {"Load M, a 60 s stall 8 s in", Group::Load, 8 * kSecond, 0, 60 * kSecond},
      {"Load M, a 5 s stall inside channel 2's frequency", Group::Load, 4500 * kMs, 3, 5 * kSecond},
      {"memory stepping, an 80 s stall 4 s in", Group::Stepping, 4 * kSecond, 0, 80 * kSecond},
      {"a program's split set, a 2 s stall after its first block", Group::SplitSet, 50 * kMs, 0, 2 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleOnLine s(kDefaultFrameGap);
    s.port().AllowTakeBack();
    std::vector<bool> answers;
    int64_t began = 0;
    switch (c.group) {
      case Group::Load:
        s.Keys("]");
        s.Key(keys::Enter());
        break;
      case Group::Stepping:
        s.Keys("2[");
        break;
      case Group::SplitSet:
        s.Wait(kSecond);
        s.Submit(SplitSet(&answers));
        break;
    }
    began = s.now();
    s.Wait(c.stop_at);
    if (c.stop_inside > 0)
      s.Then([&s, n = c.stop_inside] { s.port().StopAfter(n); });
    else
      s.Then([&s] { s.port().Stop(); });
    const int64_t moves_at = began + c.stop_at + c.stop_for;
    s.Wait(moves_at - s.now());
    s.Then([&s] { s.port().Go(s.tm().host().Now()); });
    if (c.group == Group::Stepping) s.Key(keys::Char('x'), 10 * kSecond);
    s.Wait(60 * kSecond);
    s.Run();

    const rigsim::RigState& rig = s.rig();
    ExpectTrackedIsTrue(s.line().TrackedState(), rig);
    for (const rigsim::Event& e : s.events())
      EXPECT_LT(e.time, moves_at + kSecond) << "after the gap: " << e.Text();
    const std::string notes = Joined(s.line().ExitNotes());
    const std::string panel = Joined(s.line().PanelLines(0));
    const std::string left = "the rig was left " + Where(rig);
    EXPECT_NE(notes.find(left), std::string::npos) << notes;
    EXPECT_NE(panel.find(" rig left " + Where(rig)), std::string::npos) << panel;
    switch (c.group) {
      case Group::Load: {
        // The channels stored are the first ones, each with its line's
        // frequency; no other memory changed, and the VFO holds a line's
        // frequency (or what it held), never one stepped by 500 kHz.
        int stored = 0;
        while (stored < channels && rig.memory[static_cast<size_t>(stored)] == lines[static_cast<size_t>(stored)])
          ++stored;
        ASSERT_LT(stored, channels) << "the load was not cut";
        for (int k = stored; k < channels; ++k) EXPECT_EQ(rig.memory[static_cast<size_t>(k)], 700'000u) << k;
        EXPECT_TRUE(rig.vfo[0] == 700'000u || std::find(lines.begin(), lines.end(), rig.vfo[0]) != lines.end())
            << rig.vfo[0];
        EXPECT_EQ(rig.vfo[1], 1'400'000u);
        const std::string said =
            (stored == 0 ? std::string("no channel stored")
                         : ChannelRun(1, stored) + " stored (in CH " + RunOf(0, stored - 1) + ")") +
            ", " + ChannelRun(stored + 1, channels) + " not stored";
        EXPECT_NE(notes.find("Load M stopped at its first lost command"), std::string::npos) << notes;
        EXPECT_NE(notes.find(said), std::string::npos) << notes;
        EXPECT_NE(panel.find(" " + std::to_string(stored) + " of 9 stored"), std::string::npos) << panel;
        break;
      }
      case Group::Stepping:
        EXPECT_EQ(rig.mode, rigsim::Mode::Memory);
        EXPECT_EQ(rig.channel, static_cast<int>(s.Count("UP")) % 10);
        EXPECT_NE(notes.find("Memory stepping stopped at its first lost command"), std::string::npos) << notes;
        break;
      case Group::SplitSet:
        EXPECT_EQ(answers, std::vector<bool>{false});
        EXPECT_EQ(rig.active, rigsim::Vfo::B);
        EXPECT_EQ(rig.vfo[1], 1'400'000u);
        EXPECT_NE(notes.find("A set from rigctld 127.0.0.1:4000 stopped at a loss after the rig had read 1 block"),
                  std::string::npos)
            << notes;
        break;
    }
  }
}

}  // namespace
}  // namespace host
