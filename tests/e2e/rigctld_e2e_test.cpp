// Other programs through vorad: Hamlib's own rigctl, as a logging program
// would use it, against the built vorad with COM1 on a pty standing for the
// rig. What reaches the pty is bare five-byte blocks, each after the quiet
// time, never inside a console command; the answers come from what the rig
// was told.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "rigsim/ft757_model.h"

namespace {

using e2e::OnDevice;
using e2e::RigPty;
using e2e::ToMainMenu;
using e2e::VoradSession;
using namespace std::chrono_literals;

bool HaveRigctl() { return std::system("rigctl --version >/dev/null 2>&1") == 0; }

// Runs a shell command in a thread of its own; its output once done.
class Program {
 public:
  explicit Program(std::string command) {
    thread_ = std::thread([this, command] {
      FILE* p = popen((command + " 2>&1").c_str(), "r");
      if (p) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) output_ += buffer;
        status_ = pclose(p);
      }
      done_ = true;
    });
  }
  ~Program() { thread_.join(); }
  bool done() const { return done_; }
  const std::string& output() const { return output_; }  // once done()
  int status() const { return status_; }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::string output_;
  int status_ = -1;
};

std::vector<std::vector<uint8_t>> Blocks(const std::vector<uint8_t>& wire) {
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at + 5 <= wire.size(); at += 5) blocks.emplace_back(wire.begin() + at, wire.begin() + at + 5);
  return blocks;
}

// The switches as the operator states them for the rig on the pty.
const char* const kStated = "--rig=vfo-a,vfo-mode,split-off,lock-off,clar-off";

TEST(Rigctld, HamlibsRigctlTunesTheRigThroughVorad) {
  if (!HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  RigPty rig;
  VoradSession::Options o = OnDevice(rig.path());
  o.args.push_back("--rigctld=127.0.0.1:0");
  o.args.push_back(kStated);
  VoradSession s(o);
  const int port = s.RigctldPort();
  ASSERT_GT(port, 0) << s.output();
  ToMainMenu(s);
  ASSERT_TRUE(rig.SetUpByVorad());

  // VFO B's frequency first (TOGGLE is the rig's A/B key): Hamlib's client
  // reads the frequency after each selection and reports a selection as
  // failed when the frequency is not known.
  Program rigctl("rigctl -m 2 -r 127.0.0.1:" + std::to_string(port) +
                 " F 14074000 f G TOGGLE F 7050000 G TOGGLE V VFOB v S 1 VFOB s");
  ASSERT_TRUE(s.WaitFor([&] {
    rig.Drain();
    return rigctl.done();
  }, 60s));
  EXPECT_TRUE(WIFEXITED(rigctl.status()) && WEXITSTATUS(rigctl.status()) == 0) << rigctl.output();
  EXPECT_EQ(rigctl.output(), "14074000\nVFOB\n1\nVFOB\n");
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  rig.Drain();

  // Bare blocks, none with a CR LF, each a command of its own: the two
  // frequencies with A/B around the second, and split once. The client
  // also selects VFO A and B to read them, at connect and around the
  // split, and leaves on B at once: that costs the rig nothing, as a
  // selection that does not stay is only a look.
  ASSERT_EQ(rig.bytes().size() % 5, 0u) << testing::PrintToString(rig.bytes());
  const std::vector<std::vector<uint8_t>> expected = {{0x00, 0x74, 0x40, 0x01, 0x0A},
                                                      {0, 0, 0, 0, 0x05},
                                                      {0x00, 0x50, 0x70, 0x00, 0x0A},
                                                      {0, 0, 0, 0, 0x05},
                                                      {0, 0, 0, 0, 0x01}};
  EXPECT_EQ(Blocks(rig.bytes()), expected);

  // The console's own commands are unchanged beside them.
  const size_t before = rig.bytes().size();
  s.Type("7");
  ASSERT_TRUE(e2e::WaitForBytes(s, rig, before + 7));
  EXPECT_EQ(std::vector<uint8_t>(rig.bytes().begin() + static_cast<long>(before), rig.bytes().end()),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x09, 0x0D, 0x0A}));

  // What the rig cannot be told is refused, not pretended.
  Program mode("rigctl -m 2 -r 127.0.0.1:" + std::to_string(port) + " T 1");
  ASSERT_TRUE(s.WaitFor([&] { return mode.done(); }, 60s));
  EXPECT_NE(mode.output().find("Feature not available"), std::string::npos) << mode.output();

  s.Type("q");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The rig's end of the pty with the time each byte was taken from it. The
// pty holds what nobody has read, and vorad counts what it holds as not yet
// sent, so a byte read late only makes the quiet time before the next one
// look longer, never shorter.
class TimedRig {
 public:
  explicit TimedRig(RigPty& rig) : rig_(rig), start_(std::chrono::steady_clock::now()) {}
  void Drain() {
    rig_.Drain();
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    times_.resize(rig_.bytes().size(), now.count());
  }
  // What the rig, with the given block timeout, reads from the stream as it
  // came: bytes taken together are one character time apart.
  std::vector<rigsim::Event> Read(int64_t block_timeout) const {
    std::vector<rigsim::Event> events;
    rigsim::Ft757Model model;
    model.SetBlockTimeout(block_timeout);
    model.SetEventHandler([&](const rigsim::Event& e) { events.push_back(e); });
    constexpr int64_t kCharacter = 11LL * 1'000'000'000 / 4800;
    int64_t last = 0;
    for (size_t i = 0; i < times_.size(); ++i) {
      last = std::max(times_[i], last + kCharacter);
      model.Feed(rig_.bytes()[i], last);
    }
    model.AdvanceTo(last + 10 * block_timeout);
    return events;
  }

 private:
  RigPty& rig_;
  std::chrono::steady_clock::time_point start_;
  std::vector<int64_t> times_;
};

// A client's commands while the console sends a burst of fine-tuning
// steps: every byte on the pty belongs to a whole console command or a
// whole block, and the rig, reading them as timed, misreads none. The quiet
// time is longer than usual here so that the test's own reading of the pty,
// every few tens of milliseconds, cannot make it look too short.
TEST(Rigctld, AClientBesideAFineTuningBurstInterleavesNothing) {
  if (!HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  constexpr int kBlockTimeoutMs = 200;
  RigPty rig;
  TimedRig timed(rig);
  VoradSession::Options o = OnDevice(rig.path());
  o.args.push_back("--rigctld=127.0.0.1:0");
  o.args.push_back(kStated);
  o.args.push_back("--block-timeout=" + std::to_string(kBlockTimeoutMs));
  o.args.push_back("--frame-gap=" + std::to_string(kBlockTimeoutMs + 100));
  VoradSession s(o);
  const int port = s.RigctldPort();
  ASSERT_GT(port, 0) << s.output();
  ToMainMenu(s);
  s.Type("8");
  ASSERT_TRUE(s.WaitForText("14.20000"));
  s.Type("\r");
  ASSERT_TRUE(s.WaitFor([&] {
    timed.Drain();
    return rig.bytes().size() >= 7;
  }));
  s.Type(std::string(10, 'N'));
  Program rigctl("rigctl -m 2 -r 127.0.0.1:" + std::to_string(port) + " U LOCK 1 u LOCK");
  ASSERT_TRUE(s.WaitFor([&] {
    timed.Drain();
    return rigctl.done();
  }, 60s));
  EXPECT_EQ(rigctl.output(), "1\n");
  // Ten steps from 14.2 show 14.2001: the last frequency the rig gets.
  const std::vector<uint8_t> last = {0x10, 0x00, 0x42, 0x01, 0x0A, 0x0D, 0x0A};
  ASSERT_TRUE(s.WaitFor([&] {
    timed.Drain();
    return std::search(rig.bytes().begin(), rig.bytes().end(), last.begin(), last.end()) != rig.bytes().end();
  }, 60s));
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  timed.Drain();
  // Read as timed, each console command is its block and a line end the
  // rig drops, each of the client's its block: nothing misread, nothing
  // run together.
  size_t commands = 0;
  for (const rigsim::Event& e : timed.Read(int64_t{kBlockTimeoutMs} * 1'000'000)) {
    if (e.kind == rigsim::EventKind::Command && e.words.find("bad BCD") == std::string::npos) {
      ++commands;
    } else {
      EXPECT_TRUE(e.kind == rigsim::EventKind::Dropped && e.bytes == (std::vector<uint8_t>{0x0D, 0x0A}))
          << e.Text();
    }
  }
  // Walk the stream: console commands end in CR LF, the client's blocks
  // carry opcode 04 (lock) or 05 (VFO A/B, Hamlib's look at VFO B).
  const auto& w = rig.bytes();
  size_t at = 0, console = 0, client = 0, last_console = 0;
  while (at < w.size()) {
    if (at + 7 <= w.size() && w[at + 4] == 0x0A && w[at + 5] == 0x0D && w[at + 6] == 0x0A) {
      ++console;
      last_console = at;
      at += 7;
    } else if (at + 5 <= w.size() && (w[at + 4] == 0x04 || w[at + 4] == 0x05) && w[at] == 0) {
      ++client;
      at += 5;
    } else {
      ADD_FAILURE() << "a byte of neither at " << at << ": " << testing::PrintToString(w);
      break;
    }
  }
  // Frequencies still waiting were stood in for by newer ones; the first
  // and the last went.
  EXPECT_GE(console, 2u);
  EXPECT_LE(console, 11u);
  EXPECT_GE(client, 1u);
  EXPECT_EQ(commands, console + client);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), w.begin() + static_cast<std::ptrdiff_t>(last_console)));
  s.Type("O");
  s.Type("q");
  s.WaitExit();
}

// Runs a rigctl command line against vorad and waits for it, the rig's pty
// drained meanwhile; its output.
std::string RunRigctl(VoradSession& s, RigPty& rig, const std::string& args) {
  Program p("rigctl -m 2 " + args);
  EXPECT_TRUE(s.WaitFor(
      [&] {
        rig.Drain();
        return p.done();
      },
      60s))
      << args;
  return p.output();
}

// Hamlib's client against a real rig of which vorad knows nothing yet:
// what was never sent is not known, reading costs the rig nothing, and a
// set goes out as one block.
TEST(Rigctld, HamlibsClientReadsFreeAndNothingIsMadeUp) {
  if (!HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  RigPty rig;
  VoradSession::Options o = OnDevice(rig.path());
  o.args.push_back("--rigctld=127.0.0.1:0");
  VoradSession s(o);
  const int port = s.RigctldPort();
  ASSERT_GT(port, 0) << s.output();
  ToMainMenu(s);
  ASSERT_TRUE(rig.SetUpByVorad());
  const std::string at = "-r 127.0.0.1:" + std::to_string(port);

  EXPECT_NE(RunRigctl(s, rig, at + " f").find("Feature not available"), std::string::npos);
  EXPECT_NE(RunRigctl(s, rig, at + " U LOCK 0").find("Command rejected"), std::string::npos);
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  rig.Drain();
  EXPECT_TRUE(rig.bytes().empty()) << testing::PrintToString(rig.bytes());

  EXPECT_EQ(RunRigctl(s, rig, at + " F 14074000"), "");
  ASSERT_TRUE(e2e::WaitForBytes(s, rig, 5));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RunRigctl(s, rig, at + " f"), "14074000\n");
  // Hamlib 4.5's client no longer takes the lock mode for "locked" and
  // skips its mode requests unsaid: the mode is refused, as it should be.
  EXPECT_NE(RunRigctl(s, rig, at + " M USB 2400").find("Feature not available"), std::string::npos);
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  rig.Drain();
  EXPECT_EQ(rig.bytes(), (std::vector<uint8_t>{0x00, 0x74, 0x40, 0x01, 0x0A}));

  s.Type("q");
  s.WaitExit();
}

// Hamlib's VFO mode, served with --rigctld-vfo: reads of either VFO cost
// nothing, a set on the VFO that is not active goes there, sets and comes
// back.
TEST(Rigctld, HamlibsClientInVfoMode) {
  if (!HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  RigPty rig;
  VoradSession::Options o = OnDevice(rig.path());
  o.args.push_back("--rigctld=127.0.0.1:0");
  o.args.push_back("--rigctld-vfo");
  o.args.push_back(kStated);
  VoradSession s(o);
  const int port = s.RigctldPort();
  ASSERT_GT(port, 0) << s.output();
  ToMainMenu(s);
  ASSERT_TRUE(rig.SetUpByVorad());
  const std::string at = "--vfo -r 127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(RunRigctl(s, rig, at + " F VFOA 14074000 F VFOB 7050000"), "");
  EXPECT_EQ(RunRigctl(s, rig, at + " f VFOB f VFOA f currVFO v"), "7050000\n14074000\n14074000\nVFOA\n");
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  rig.Drain();
  const std::vector<uint8_t> expected = {0x00, 0x74, 0x40, 0x01, 0x0A,  // A: 14.074
                                         0x00, 0x00, 0x00, 0x00, 0x05,  // to B
                                         0x00, 0x50, 0x70, 0x00, 0x0A,  // B: 7.05
                                         0x00, 0x00, 0x00, 0x00, 0x05};  // back to A
  EXPECT_EQ(rig.bytes(), expected);

  s.Type("q");
  s.WaitExit();
}

// Asked for any free port, vorad names the one it took on standard error
// before the full screen covers it, and on the panel for as long as it
// runs, with the clients connected.
TEST(Rigctld, ThePanelNamesTheAddressServedAndTheClientsConnected) {
  VoradSession::Options o;
  o.args = {"--com1=sim", "--no-mouse", "--rigctld=0"};
  o.columns = 130;
  o.rows = 40;
  VoradSession s(o);
  ToMainMenu(s);
  ASSERT_TRUE(s.WaitForText("rigctld on 127.0.0.1:")) << s.ScreenText();
  const std::string said = "serving on 127.0.0.1:";
  const size_t at = s.output().find(said);
  ASSERT_NE(at, std::string::npos) << s.output();
  const int port = std::stoi(s.output().substr(at + said.size()));
  EXPECT_TRUE(s.Find("rigctld on 127.0.0.1:" + std::to_string(port))) << s.ScreenText();
  EXPECT_TRUE(s.WaitForText("no client connected")) << s.ScreenText();
  {
    e2e::RigctldClient first(port), second(port);
    ASSERT_TRUE(first.connected() && second.connected());
    EXPECT_TRUE(s.WaitForText("2 clients connected")) << s.ScreenText();
  }
  EXPECT_TRUE(s.WaitForText("no client connected")) << s.ScreenText();
}

// With an allow list naming 127.0.0.1 only, a peer from 127.0.0.2 (as
// another machine would be) is closed unanswered, and the panel and the
// note after exit say so; a peer on the list is served.
TEST(Rigctld, APeerOutsideTheAllowListIsClosedUnanswered) {
  VoradSession::Options o;
  o.args = {"--com1=sim", "--no-mouse", "--rigctld=127.0.0.1:0", "--rigctld-allow=127.0.0.1"};
  o.columns = 130;
  o.rows = 40;
  VoradSession s(o);
  const int port = s.RigctldPort();
  ASSERT_GT(port, 0) << s.output();
  ToMainMenu(s);
  ASSERT_TRUE(s.WaitForText("no client connected")) << s.ScreenText();
  {
    e2e::RigctldClient outsider(port, "127.0.0.2");
    ASSERT_TRUE(outsider.connected());  // the kernel's accept; vorad's answer is the close
    ASSERT_TRUE(outsider.Send("f\n"));
    std::string line;
    EXPECT_TRUE(s.WaitFor([&] { return outsider.TakeLine(&line) || outsider.closed(); }));
    EXPECT_TRUE(outsider.closed()) << line;
    EXPECT_EQ(line, "");
    EXPECT_TRUE(s.WaitForText("1 connection not allowed")) << s.ScreenText();
  }
  {
    e2e::RigctldClient allowed(port, "127.0.0.1");
    ASSERT_TRUE(allowed.Send("f\n"));
    std::string line;
    EXPECT_TRUE(s.WaitFor([&] { return allowed.TakeLine(&line) || allowed.closed(); }));
    EXPECT_FALSE(line.empty());
    EXPECT_NE(line.rfind("RPRT", 0), 0u) << line;
  }
  s.Type("q");
  ASSERT_TRUE(WIFEXITED(s.WaitExit())) << s.output();
  EXPECT_NE(s.output().find("rigctld: 127.0.0.2:"), std::string::npos) << s.output();
  EXPECT_NE(s.output().find(": not in --rigctld-allow"), std::string::npos) << s.output();
}

// WSJT-X's calls for its "Rig" split, as python3-hamlib makes them: split
// on with VFO B transmitting, the transmit frequency, split again. The
// transmit frequency goes to VFO B there and back, the receive VFO keeps
// its frequency, and the split mode is answered as Hamlib's own server
// answers it for this rig.
constexpr const char* kWsjtxSplit = R"(import sys
import Hamlib
Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
rig.set_conf("rig_pathname", "127.0.0.1:" + sys.argv[1])
rig.set_conf("retry", "0")
rig.open()
print("open", rig.error_status)
rig.set_freq(Hamlib.RIG_VFO_CURR, 14074000)
print("set_freq", rig.error_status)
rig.set_split_vfo(Hamlib.RIG_SPLIT_ON, Hamlib.RIG_VFO_B)
print("set_split_vfo", rig.error_status)
rig.set_split_freq(Hamlib.RIG_VFO_CURR, 14075500)
print("set_split_freq", rig.error_status)
rig.set_split_vfo(Hamlib.RIG_SPLIT_ON, Hamlib.RIG_VFO_B)
print("set_split_vfo", rig.error_status)
f = rig.get_freq(Hamlib.RIG_VFO_CURR)
print("get_freq", rig.error_status, int(f))
f = rig.get_split_freq(Hamlib.RIG_VFO_CURR)
print("get_split_freq", rig.error_status, int(f))
rig.set_split_mode(Hamlib.RIG_MODE_USB, 2400)
print("set_split_mode", rig.error_status)
rig.close()
print("close", rig.error_status)
)";

TEST(Rigctld, WsjtxRigSplitThroughPythonHamlib) {
  if (std::system("/usr/bin/python3 -c 'import Hamlib' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-hamlib is not installed";
  testsupport::TempDir dir("vorad-split");
  const std::string script = (dir.path() / "wsjtx_split.py").string();
  std::ofstream(script) << kWsjtxSplit;
  RigPty rig;
  VoradSession::Options o = OnDevice(rig.path());
  o.args.push_back("--rigctld=127.0.0.1:0");
  o.args.push_back(kStated);
  VoradSession s(o);
  const int port = s.RigctldPort();
  ASSERT_GT(port, 0) << s.output();
  ToMainMenu(s);
  ASSERT_TRUE(rig.SetUpByVorad());

  Program wsjtx("/usr/bin/python3 " + script + " " + std::to_string(port));
  ASSERT_TRUE(s.WaitFor(
      [&] {
        rig.Drain();
        return wsjtx.done();
      },
      60s));
  EXPECT_EQ(wsjtx.output(),
            "open 0\nset_freq 0\nset_split_vfo 0\nset_split_freq 0\nset_split_vfo 0\nget_freq 0 14074000\n"
            "get_split_freq 0 14075500\nset_split_mode -4\nclose 0\n");
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  rig.Drain();
  const std::vector<std::vector<uint8_t>> expected = {{0x00, 0x74, 0x40, 0x01, 0x0A},  // A: 14.074
                                                      {0, 0, 0, 0, 0x01},              // split on
                                                      {0, 0, 0, 0, 0x05},              // to B
                                                      {0x50, 0x75, 0x40, 0x01, 0x0A},  // B: 14.0755
                                                      {0, 0, 0, 0, 0x05}};             // back to A
  EXPECT_EQ(Blocks(rig.bytes()), expected);
  EXPECT_EQ(RunRigctl(s, rig, "-r 127.0.0.1:" + std::to_string(port) + " f v s i"), "14074000\nVFOA\n1\nVFOB\n14075500\n");

  s.Type("q");
  s.WaitExit();
}

}  // namespace
