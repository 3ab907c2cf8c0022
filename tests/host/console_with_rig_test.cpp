// The whole console against the simulated rig, on the virtual clock: what
// the operator does in the menus shows in the rig's state, and the rig's
// reading of the stream (CR LF dropped, or frames misread) in its report.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console/features.h"
#include "host/files/directory_files.h"
#include "host/ports/sim_backend.h"
#include "pc/text_file.h"
#include "rigsim/ft757_model.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testbench::kMs;
using testbench::kSecond;
using testbench::TestMachine;
namespace keys = testbench::keys;

const std::filesystem::path kExamples =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples";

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
