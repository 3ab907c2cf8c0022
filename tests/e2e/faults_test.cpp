// vorad when the world misbehaves: the serial device going away and coming
// back, signals in every state the console can be in (its fatal report
// too), a terminal shrunk below 80 x 25 in the middle of a scan or hung up
// under it, a second vorad on the same port.
// COM1 is a pseudo-terminal whose other end the test reads as the rig.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/vorad_session.h"
#include "support/temp_dir.h"

namespace {

using e2e::OnDevice;
using e2e::RigPty;
using e2e::ToMainMenu;
using e2e::VoradSession;
using e2e::WaitForBytes;
using e2e::kPageDown;
using namespace std::chrono_literals;

const std::vector<uint8_t> kSplitFrame = {0, 0, 0, 0, 1, 13, 10};
const std::vector<uint8_t> kMrVfoFrame = {0, 0, 0, 0, 2, 13, 10};
constexpr uint8_t kSplit = 1, kMrVfo = 2, kSetFrequency = 10;

// The opcodes of the frames that arrived, and whether every byte belongs
// to a whole frame.
std::vector<uint8_t> Opcodes(const std::vector<uint8_t>& wire) {
  std::vector<uint8_t> ops;
  for (size_t at = 0; at + 7 <= wire.size(); at += 7) ops.push_back(wire[at + 4]);
  return ops;
}
bool WholeFrames(const std::vector<uint8_t>& wire) {
  if (wire.size() % 7 != 0) return false;
  for (size_t at = 0; at < wire.size(); at += 7)
    if (wire[at + 5] != 13 || wire[at + 6] != 10) return false;
  return true;
}

// A signal's default action may leave a core file; none is wanted here.
void NoCoreFiles() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// --- The device goes away and comes back -------------------------------------

// The device path is a symbolic link, as a udev name is: the adapter comes
// back as another pty and the link is pointed at it. Frames still queued
// when the device went are lost like bytes on a pulled cable; vorad keeps
// running, opens the device again with its line settings, later frames
// arrive whole, and what happened is told on standard error at the end.
TEST(Faults, SerialDeviceLostWhileFramesAreQueuedThenBack) {
  const testsupport::TempDir temp("vorad-faults");
  ASSERT_FALSE(temp.path().empty());
  const std::filesystem::path dir = temp.path();
  const std::filesystem::path link = dir / "rig";
  auto first = std::make_unique<RigPty>();
  std::filesystem::create_symlink(first->path(), link);

  VoradSession s(OnDevice(link.string()));
  ToMainMenu(s);
  ASSERT_TRUE(first->SetUpByVorad());
  // Fifteen frames (the keyboard buffer's worth) queue up behind the ring;
  // the device goes once the first has arrived.
  s.Type(std::string(15, '1'));
  ASSERT_TRUE(WaitForBytes(s, *first, 7));
  // The path goes with the device, as a pulled adapter's node does; left
  // behind, it could name the next pty another program opens.
  std::filesystem::remove(link);
  first->Close();

  RigPty second;
  const std::filesystem::path repointed = dir / "rig.new";
  std::filesystem::create_symlink(second.path(), repointed);
  std::filesystem::rename(repointed, link);
  ASSERT_TRUE(s.WaitFor([&] { return second.SetUpByVorad(); })) << "not reopened";
  EXPECT_TRUE(s.running());

  // The frames still paced out of the console's queue after the reopen
  // arrive whole, the first of them from its first byte; then the MR/VFO.
  s.Type("2");
  auto ends_with_mr_vfo = [&] {
    second.Drain();
    const auto& b = second.bytes();
    return b.size() >= 7 && std::equal(kMrVfoFrame.begin(), kMrVfoFrame.end(), b.end() - 7);
  };
  ASSERT_TRUE(s.WaitFor(ends_with_mr_vfo)) << s.ScreenText();

  s.Type("q");
  const int status = s.WaitExit();
  // All the new device got, read once vorad has ended: whole frames, splits
  // that were still queued at the reopen (fewer than typed: those sent while
  // the device was away are lost), the MR/VFO last and nothing after it.
  second.Drain();
  const std::vector<uint8_t>& wire = second.bytes();
  ASSERT_TRUE(WholeFrames(wire)) << wire.size() << " bytes";
  const std::vector<uint8_t> ops = Opcodes(wire);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), kMrVfo) << "the MR/VFO was not the last frame";
  EXPECT_LT(ops.size(), 16u);
  for (size_t i = 0; i + 1 < ops.size(); ++i) EXPECT_EQ(ops[i], kSplit) << "frame " << i;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(s.TerminalIsCooked());
  const std::string note = "vorad: COM1 " + link.string() + ": lost at ";
  const size_t at = s.output().find(note);
  ASSERT_NE(at, std::string::npos) << s.output().substr(s.output().size() > 2000 ? s.output().size() - 2000 : 0);
  EXPECT_NE(s.output().find(", reopened at ", at), std::string::npos);
}

// --- Signals in every state ------------------------------------------------

enum class State { MainMenu, FineTuning, Scan, MemoryLoad, FatalReport };

struct SignalCase {
  const char* name;
  State state;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// The menu bar is on the item whose text starts `item`: that item is drawn
// unlike its neighbour below, the rest of the menu like it.
bool BarOn(const VoradSession& s, const std::string& item, const std::string& below, const std::string& other) {
  const auto at = s.Find(item), next = s.Find(below), rest = s.Find(other);
  if (!at || !next || !rest) return false;
  // The letters after "N - ", away from the hot key's colour.
  auto look = [&](std::pair<int, int> where) {
    const e2e::Cell c = s.CellAt(where.first, where.second + 4);
    return std::make_pair(c.fg_index, c.bg_index);
  };
  return look(*at) != look(*next) && look(*next) == look(*rest);
}

constexpr size_t kQueuedSplits = 14;

// Brings the console into `state`; the frame that state sends first has
// arrived at the rig when it returns. In the main menu fourteen Split
// frames have been chosen (and so put in the transmit ring, which holds
// them all) and the bar has moved on to item 2: the key behind them was
// read after them. The wire takes about a quarter of a second for them, so
// most are still queued.
void Enter(VoradSession& s, RigPty& rig, State state) {
  ToMainMenu(s);
  switch (state) {
    case State::MainMenu:
      s.Type(std::string(kQueuedSplits, '1') + "\x1b[B");
      ASSERT_TRUE(s.WaitFor([&] { return BarOn(s, "2 - MR/VFO", "3 - V=>M", "4 - Dial Lock"); })) << s.ScreenText();
      return;
    case State::FineTuning:
      s.Type("8");
      ASSERT_TRUE(s.WaitForText("14.20000")) << s.ScreenText();  // the entry field
      s.Type("14.2\r");
      break;
    case State::Scan:
      s.Type("s");
      ASSERT_TRUE(s.WaitForText("Scanning")) << s.ScreenText();
      s.Type("\r");
      break;
    case State::MemoryLoad:
      s.Type("]");
      ASSERT_TRUE(s.WaitForText("HF      .MEM")) << s.ScreenText();
      s.Type("\r");
      break;
    case State::FatalReport:
      // A directory offered as a channel file cannot be read: the report
      // waits for a key.
      std::filesystem::create_directory(s.directory() / "OLD.MEM");
      s.Type("]");
      ASSERT_TRUE(s.WaitForText("OLD     .MEM")) << s.ScreenText();
      s.Type("o");
      ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.ScreenText();
      return;
  }
  ASSERT_TRUE(WaitForBytes(s, rig, 7)) << s.ScreenText();
  ASSERT_EQ(rig.bytes()[4], kSetFrequency);
}

class SignalIn : public ::testing::TestWithParam<SignalCase> {};

// The program ends of the signal, through its exit hooks: the link is
// released with its queued frames sent whole, the terminal is given back
// in its own modes, off the alternate screen, cursor shown, and no scratch
// file is left in the directory.
TEST_P(SignalIn, EndsOfItWithTheTerminalAndThePortGivenBack) {
  const SignalCase& c = GetParam();
  NoCoreFiles();
  RigPty rig;
  VoradSession s(OnDevice(rig.path()));
  Enter(s, rig, c.state);
  if (HasFatalFailure()) return;

  s.Signal(c.signal);
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);
  EXPECT_TRUE(s.TerminalIsCooked());
  const std::string& out = s.output();
  const size_t entered = out.rfind("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos);
  EXPECT_NE(out.find("\x1b[?1049l", entered), std::string::npos) << "still on the alternate screen";
  EXPECT_NE(out.find("\x1b[?25h", entered), std::string::npos) << "cursor left hidden";
  rig.Drain();
  EXPECT_TRUE(WholeFrames(rig.bytes())) << rig.bytes().size() << " bytes";
  if (c.state == State::MainMenu) {
    std::vector<uint8_t> splits;
    for (size_t i = 0; i < kQueuedSplits; ++i) splits.insert(splits.end(), kSplitFrame.begin(), kSplitFrame.end());
    EXPECT_EQ(rig.bytes(), splits) << "queued frames dropped: " << rig.bytes().size() << " bytes";
  }
  // The scratch file of a scan or load under way went with the program.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.directory() / "DIRFILE")));
  // Nobody holds the device any more: it opens exclusively again.
  const int fd = open(rig.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    States, SignalIn,
    ::testing::Values(SignalCase{"TermInTheMainMenu", State::MainMenu, SIGTERM},
                      SignalCase{"HupInTheMainMenu", State::MainMenu, SIGHUP},
                      SignalCase{"QuitInTheMainMenu", State::MainMenu, SIGQUIT},
                      SignalCase{"TermInFineTuning", State::FineTuning, SIGTERM},
                      SignalCase{"HupInFineTuning", State::FineTuning, SIGHUP},
                      SignalCase{"QuitInFineTuning", State::FineTuning, SIGQUIT},
                      SignalCase{"TermDuringAScan", State::Scan, SIGTERM},
                      SignalCase{"HupDuringAScan", State::Scan, SIGHUP},
                      SignalCase{"QuitDuringAScan", State::Scan, SIGQUIT},
                      SignalCase{"TermDuringAMemoryLoad", State::MemoryLoad, SIGTERM},
                      SignalCase{"HupDuringAMemoryLoad", State::MemoryLoad, SIGHUP},
                      SignalCase{"QuitDuringAMemoryLoad", State::MemoryLoad, SIGQUIT},
                      SignalCase{"TermAtTheFatalReport", State::FatalReport, SIGTERM},
                      SignalCase{"HupAtTheFatalReport", State::FatalReport, SIGHUP},
                      SignalCase{"QuitAtTheFatalReport", State::FatalReport, SIGQUIT}),
    [](const ::testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// --- The terminal shrinks during a scan --------------------------------------

// The scan is the console's own business: while the terminal is too small
// only the notice shows, the rig is still tuned every two seconds, and the
// console's screen is back as soon as the terminal is large enough.
TEST(Faults, TerminalShrunkDuringAScan) {
  RigPty rig;
  VoradSession s(OnDevice(rig.path()));
  Enter(s, rig, State::Scan);
  if (HasFatalFailure()) return;

  s.Resize(70, 20);
  ASSERT_TRUE(s.WaitForText("80 x 25")) << s.ScreenText();
  EXPECT_FALSE(s.Find("Q - Quit"));
  const size_t before = rig.bytes().size();
  ASSERT_TRUE(WaitForBytes(s, rig, before + 7)) << "no frame while the terminal was small";
  // Down to a single cell, where not even the notice fits.
  s.Resize(1, 1);
  ASSERT_TRUE(s.WaitForQuiet()) << s.ScreenText();
  EXPECT_TRUE(s.running());

  s.Resize(80, 25);
  ASSERT_TRUE(s.WaitForText("Q - Quit")) << s.ScreenText();
  EXPECT_FALSE(s.Find("80 x 25"));
  ASSERT_TRUE(WaitForBytes(s, rig, rig.bytes().size() + 7));
  EXPECT_TRUE(WholeFrames(rig.bytes()));
  for (uint8_t op : Opcodes(rig.bytes())) EXPECT_EQ(op, kSetFrequency);
}

// --- The terminal hangs up -------------------------------------------------

// The terminal goes away under a running scan (an ssh session dropped): a
// pty of the test's own whose master is closed. vorad ends promptly, of
// SIGHUP, and the rig has whole frames only.
TEST(Faults, TerminalHungUpDuringAScan) {
  RigPty rig;
  const testsupport::TempDir temp("vorad-hangup");
  ASSERT_FALSE(temp.path().empty());
  const std::filesystem::path dir = temp.path();
  for (const auto& entry : std::filesystem::directory_iterator(VORAD_EXAMPLES))
    if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), dir / entry.path().filename());

  std::string binary = VORAD_BINARY, com = "--com1=" + rig.path(), no_mouse = "--no-mouse";
  std::string term = "TERM=xterm-256color", lang = "LANG=C.UTF-8";
  std::string state = "XDG_STATE_HOME=" + (dir / "state").string();
  char* argv[] = {binary.data(), com.data(), no_mouse.data(), nullptr};
  char* envp[] = {term.data(), lang.data(), state.data(), nullptr};
  const std::string where = dir.string();
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    if (chdir(where.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  // Keeps the terminal drained so that vorad never waits on it.
  auto pump_until = [&](const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) == 1 && read(master, buffer, sizeof buffer) < 0 && errno != EAGAIN) return false;
    }
    return true;
  };
  ASSERT_TRUE(pump_until([&] { return rig.SetUpByVorad(); }, e2e::kDefaultWait));
  // The keys wait in the keyboard buffer for whoever reads next: the
  // instructions, the main menu, the pick of a scan list.
  const std::string keys = kPageDown + "s\r";
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ASSERT_TRUE(pump_until(
      [&] {
        rig.Drain();
        return rig.bytes().size() >= 7;
      },
      e2e::kDefaultWait));
  EXPECT_EQ(rig.bytes()[4], kSetFrequency);

  close(master);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + e2e::kDefaultWait;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    usleep(10000);
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "vorad went on without its terminal";
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  rig.Drain();
  EXPECT_TRUE(WholeFrames(rig.bytes())) << rig.bytes().size() << " bytes";
}

// --- A second vorad on the same device ---------------------------------------

// The second one finds the port taken: it shows the no-port message, says
// why on standard error and ends with status 0; the first goes on.
TEST(Faults, SecondVoradOnTheSameDeviceIsRefused) {
  RigPty rig;
  VoradSession first(OnDevice(rig.path()));
  ASSERT_TRUE(first.WaitForText("Page Dn to continue")) << first.ScreenText();

  VoradSession second(OnDevice(rig.path()));
  const int status = second.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(second.Find("Error: No Comm Port found")) << second.ScreenText();
  EXPECT_NE(second.output().find("vorad: COM1 " + rig.path() + ": the device is busy"), std::string::npos)
      << second.ScreenText();
  EXPECT_TRUE(second.TerminalIsCooked());

  first.Type(kPageDown);
  ASSERT_TRUE(first.WaitForText("Q - Quit")) << first.ScreenText();
  first.Type("1");
  ASSERT_TRUE(WaitForBytes(first, rig, 7));
  EXPECT_EQ(rig.bytes(), kSplitFrame);
}

}  // namespace
