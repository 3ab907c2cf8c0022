// Nothing outside holds up the station: a terminal that stops reading what
// vorad writes (a stalled ssh session, a suspended multiplexer client) and
// a trace into a FIFO whose reader stops. Meanwhile another program tunes
// the rig over rigctld: the rig gets every block and the program every
// answer, and a signal still ends vorad at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "rigsim/ft757_model.h"
#include "support/temp_dir.h"

namespace {

using e2e::RigPty;
using e2e::VoradSession;
using namespace std::chrono_literals;

// Round n tunes the rig to 14.000 MHz + n kHz.
uint32_t Hz(int round) { return 14'000'000 + static_cast<uint32_t>(round) * 1'000; }

// The frequency as the rig's panel shows it: "14.03700 MHz".
std::string PanelText(int round) {
  char text[32];
  std::snprintf(text, sizeof text, "14.%03d00 MHz", round);
  return text;
}

// The rig's set-frequency block: the tens of Hz in BCD, lowest pair first.
std::vector<uint8_t> SetFrequency(uint32_t hz) {
  uint32_t tens = hz / 10;
  std::vector<uint8_t> block;
  for (int i = 0; i < 4; ++i, tens /= 100) block.push_back(static_cast<uint8_t>((tens % 100 / 10) << 4 | tens % 10));
  block.push_back(0x0A);
  return block;
}

// vorad on a terminal wide enough for the rig's panel, COM1 on a pty, and
// another program connected to its rigctld server.
class Station : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& more_args = {}) {
    VoradSession::Options o = e2e::OnDevice(rig_.path());
    o.args.push_back("--rigctld=127.0.0.1:0");
    o.args.push_back("--frame-gap=0");  // the rig's line as fast as it goes
    o.args.insert(o.args.end(), more_args.begin(), more_args.end());
    o.columns = 120;
    o.rows = 30;
    session_ = std::make_unique<VoradSession>(o);
    const int port = session_->RigctldPort();
    ASSERT_GT(port, 0) << session_->output();
    e2e::ToMainMenu(*session_);
    ASSERT_TRUE(session_->WaitFor([&] { return rig_.SetUpByVorad(); }));
    client_ = std::make_unique<e2e::RigctldClient>(port);
    ASSERT_TRUE(client_->connected());
  }

  // The other program sets the rig's frequency and waits for the answer.
  testing::AssertionResult Tune(int round) {
    if (!client_->Send("F " + std::to_string(Hz(round)) + "\n")) return testing::AssertionFailure() << "send";
    std::string answer;
    if (!session_->WaitFor([&] {
          rig_.Drain();
          return client_->TakeLine(&answer);
        }))
      return testing::AssertionFailure() << "no answer to round " << round;
    if (answer != "RPRT 0") return testing::AssertionFailure() << "round " << round << ": " << answer;
    return testing::AssertionSuccess();
  }

  // Rounds of tuning while the terminal is resized, so that the terminal,
  // if it took them, would get a whole new screen each round: far more
  // than the pty holds unread. The blocks the rig must get are added to
  // `expected`.
  void TuneWhileResizing(int first, int rounds, std::vector<uint8_t>* expected) {
    for (int round = first; round < first + rounds; ++round) {
      session_->Resize(round % 2 ? 120 : 110, 30);
      ASSERT_TRUE(Tune(round));
      const auto block = SetFrequency(Hz(round));
      expected->insert(expected->end(), block.begin(), block.end());
    }
  }

  VoradSession& s() { return *session_; }

  RigPty rig_;
  std::unique_ptr<VoradSession> session_;
  std::unique_ptr<e2e::RigctldClient> client_;
};

constexpr int kRounds = 80;

TEST_F(Station, AnUnreadTerminalHoldsUpNeitherTheRigNorAnotherProgram) {
  ASSERT_NO_FATAL_FAILURE(Start());
  rig_.Drain();
  const size_t before = rig_.bytes().size();
  std::vector<uint8_t> expected;
  s().PauseReading();
  ASSERT_NO_FATAL_FAILURE(TuneWhileResizing(0, kRounds, &expected));
  ASSERT_TRUE(e2e::WaitForBytes(s(), rig_, before + expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(rig_.bytes().begin() + static_cast<long>(before), rig_.bytes().end()), expected);

  // Reading again, the terminal gets the screen as it is now.
  s().Resize(120, 30);
  s().ResumeReading();
  ASSERT_TRUE(s().WaitForText(PanelText(kRounds - 1))) << s().ScreenText();
  // The screens in between never went: the terminal really was full.
  EXPECT_EQ(s().output().find(PanelText(kRounds - 2)), std::string::npos);
  // And the console still answers its keys.
  s().Type("h");
  ASSERT_TRUE(s().WaitForText("Operator's help")) << s().ScreenText();
}

TEST_F(Station, AnUnreadTerminalDoesNotHoldUpTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<uint8_t> expected;
  s().PauseReading();
  ASSERT_NO_FATAL_FAILURE(TuneWhileResizing(0, kRounds, &expected));
  s().Signal(SIGTERM);
  // The terminal is still not read while vorad ends.
  const int status = s().WaitExit();
  ASSERT_NE(status, -1) << "vorad did not end while its terminal was unread";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(s().TerminalIsCooked());
  s().ResumeReading();
  s().WaitExit();
  EXPECT_EQ(s().output().find(PanelText(kRounds - 2)), std::string::npos) << "the terminal was never full";
}

// The FIFO a trace goes to, with its reader, whom the test plays.
class TraceFifo {
 public:
  TraceFifo() {
    path_ = (dir_ / "trace").string();
    if (mkfifo(path_.c_str(), 0600) != 0) return;
    // Opened before vorad starts, as `tee log < FIFO &` would be.
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The smallest pipe: it is full after a few dozen lines.
    if (reader_ >= 0) fcntl(reader_, F_SETPIPE_SZ, 4096);
  }
  ~TraceFifo() {
    if (reader_ >= 0) close(reader_);
  }
  TraceFifo(const TraceFifo&) = delete;
  TraceFifo& operator=(const TraceFifo&) = delete;

  bool ok() const { return reader_ >= 0; }
  const std::string& path() const { return path_; }
  // Reads what is there; everything read so far.
  const std::string& Read() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(reader_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<size_t>(n));
    }
    return text_;
  }

 private:
  testsupport::TempDir dir_{"vorad-fifo"};
  std::string path_;
  int reader_ = -1;
  std::string text_;
};

// "... 12 trace lines left out, the reader did not keep up": the number,
// or -1 when `text` does not say so.
long LeftOut(const std::string& text) {
  static const std::regex said(R"((\d+) trace lines? left out, the reader did not keep up)");
  std::smatch m;
  return std::regex_search(text, m, said) ? std::stol(m[1]) : -1;
}

TEST_F(Station, ATraceWhoseReaderStopsHoldsUpNothing) {
  TraceFifo fifo;
  ASSERT_TRUE(fifo.ok());
  ASSERT_NO_FATAL_FAILURE(Start({"--trace=" + fifo.path()}));
  ASSERT_TRUE(s().WaitFor([&] { return fifo.Read().find("trace begins") != std::string::npos; }));

  // The reader stops. A few hundred requests fill the pipe and what may
  // wait beside it many times over.
  constexpr int kStopped = 400;
  for (int round = 0; round < kStopped; ++round) ASSERT_TRUE(Tune(round));
  ASSERT_TRUE(s().WaitForText(PanelText(kStopped - 1))) << s().ScreenText();

  // It reads again: the trace goes on, and says what it had to leave out.
  long left_out = -1;
  for (int round = kStopped; round < kStopped + 100 && left_out < 0; ++round) {
    ASSERT_TRUE(Tune(round));
    left_out = LeftOut(fifo.Read());
  }
  ASSERT_GT(left_out, 0) << fifo.Read().substr(fifo.Read().size() - std::min<size_t>(fifo.Read().size(), 2000));

  // It stops again, for good; a signal still ends vorad at once, and the
  // exit note counts every line the reader never got, those still waiting
  // at the end too.
  for (int round = 0; round < 50; ++round) ASSERT_TRUE(Tune(round));
  s().Signal(SIGTERM);
  const int status = s().WaitExit();
  ASSERT_NE(status, -1) << "vorad did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  const size_t note = s().output().rfind("trace file '" + fifo.path() + "'");
  ASSERT_NE(note, std::string::npos) << s().output().substr(s().output().size() - 500);
  EXPECT_GT(LeftOut(s().output().substr(note)), left_out) << s().output().substr(note);
}

}  // namespace

// --- Load M through a long stall ------------------------------------------------

namespace {

// Load M of HF.MEM with the device's output held off (flow control, as a
// rig's interface that stops taking data) for longer than the commands may
// wait: the load stops whole at its first lost command. Nothing of it
// reaches the rig once output flows again, the channels the note after
// exit calls stored are the first ones of the file, each read by the rig
// whole, and the note says where the rig was left.
TEST(LoadThroughAStall, StopsWholeAndTheNoteSaysWhatTheRigGot) {
  RigPty rig;
  // Output is held off through a descriptor opened before vorad takes the
  // device for itself.
  const int stopper = ::open(rig.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(stopper, 0);
  VoradSession::Options o = e2e::OnDevice(rig.path());
  o.args.push_back("--rig=vfo-a,vfo-mode,channel-0,split-off,lock-off,clar-off");
  o.columns = 120;
  o.rows = 30;
  VoradSession s(o);
  e2e::ToMainMenu(s);
  ASSERT_TRUE(s.WaitFor([&] { return rig.SetUpByVorad(); }));
  s.Type("]");
  ASSERT_TRUE(s.WaitForText("HF      .MEM")) << s.ScreenText();
  s.Type("\r");
  // Channel 1 and the first two commands of channel 2 (a command is 7 bytes).
  constexpr size_t kCommand = 7;
  ASSERT_TRUE(e2e::WaitForBytes(s, rig, 7 * kCommand)) << s.ScreenText();
  ASSERT_EQ(::tcflow(stopper, TCOOFF), 0);
  // Held off until the load has lost a command and stopped.
  EXPECT_TRUE(s.WaitForText("Load M stopped", 60s)) << s.ScreenText();
  rig.Drain();
  const size_t before = rig.bytes().size();
  ASSERT_EQ(::tcflow(stopper, TCOON), 0);
  s.Type("q");  // waits in the keyboard buffer until the load is over
  const int status = s.WaitExit(120s);
  ::close(stopper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  rig.Drain();
  EXPECT_EQ(rig.bytes().size(), before) << "the load went on after the gap";

  // What the rig read: whole commands, each CR LF dropped by the quiet time.
  const std::vector<uint8_t>& wire = rig.bytes();
  ASSERT_EQ(wire.size() % kCommand, 0u);
  std::vector<std::string> words;
  int stored = 0, channel = 0;
  for (size_t at = 0; at < wire.size(); at += kCommand) {
    rigsim::RigBlock block;
    std::copy(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + rigsim::kBlockSize),
              block.begin());
    const auto decoded = rigsim::DecodeBlock(block);
    if (decoded.opcode == rigsim::Opcode::VfoToMemory) ++stored;
    if (decoded.opcode == rigsim::Opcode::Up500k) ++channel;
    words.push_back(decoded.words);
  }
  ASSERT_GE(stored, 1);
  ASSERT_LT(stored, 9) << "the load was not cut";
  const std::string note = "Load M stopped at its first lost command: " +
                           std::string(stored == 1 ? "channel 1" : "channels 1-" + std::to_string(stored)) +
                           " stored";
  EXPECT_NE(s.output().find(note), std::string::npos) << s.output().substr(s.output().size() - 800);
  // Each command the rig read in order: tune, store, MR, up, MR.
  const char* const steps[] = {"SET FREQ", "V>M", "MR/VFO", "UP", "MR/VFO"};
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_TRUE(words[i].starts_with(steps[i % 5])) << i << ": " << words[i];
  const bool memory_mode = words.size() % 5 == 3 || words.size() % 5 == 4;
  const std::string left = memory_mode ? "memory mode on CH " + std::to_string(channel) : "VFO mode on VFO A";
  EXPECT_NE(s.output().find("the rig was left in " + left), std::string::npos)
      << s.output().substr(s.output().size() - 800);
}

}  // namespace
