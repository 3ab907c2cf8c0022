// Real Hamlib clients against the built vorad, COM1 on a pty standing for
// the rig: Hamlib's rigctl and python3-hamlib making the calls WSJT-X makes.
// What each program is told is checked against the bytes the rig got.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/hamlib_client.h"
#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "rigsim/ft757_model.h"
#include "support/temp_dir.h"

namespace {

using e2e::FreePort;
using e2e::OnDevice;
using e2e::RigPty;
using e2e::ToMainMenu;
using e2e::VoradSession;
using namespace std::chrono_literals;

const char* const kStated = "--rig=vfo-a,vfo-mode,split-off,lock-off,clar-off";

// vorad on the rig pty serving rigctld on a port of its own, in a state
// directory of its own.
struct Station {
  explicit Station(bool stated, const std::vector<std::string>& more_args = {}, bool stoppable = false) {
    char state[] = "/tmp/vorad-clients-state-XXXXXX";
    if (mkdtemp(state)) state_dir = state;
    // Output is stopped on the terminal side, through a descriptor opened
    // before vorad takes the device for itself.
    if (stoppable) stopper = ::open(rig.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    VoradSession::Options o = OnDevice(rig.path());
    o.args.push_back("--rigctld=127.0.0.1:0");
    if (stated) o.args.push_back(kStated);
    o.args.insert(o.args.end(), more_args.begin(), more_args.end());
    o.env.push_back("XDG_STATE_HOME=" + state_dir.string());
    session = std::make_unique<VoradSession>(o);
    port = session->RigctldPort();
    EXPECT_GT(port, 0) << session->output();
  }
  ~Station() {
    if (session->running()) {
      session->Type("q");
      session->WaitExit();
    }
    if (stopper >= 0) ::close(stopper);
    std::error_code ignored;
    if (!state_dir.empty()) std::filesystem::remove_all(state_dir, ignored);
  }
  // What reached the rig from `from` on, once the screen has been quiet a
  // while (a held selection would have gone out by then).
  std::vector<uint8_t> SettledBytesFrom(size_t from) {
    EXPECT_TRUE(session->WaitForQuiet(300ms)) << session->ScreenText();
    rig.Drain();
    return std::vector<uint8_t>(rig.bytes().begin() + static_cast<long>(std::min(from, rig.bytes().size())),
                                rig.bytes().end());
  }
  RigPty rig;
  int stopper = -1;
  // The console at its main menu and the rig's line set up by vorad, as
  // each test here begins.
  ::testing::AssertionResult Begin() {
    ToMainMenu(*session);
    if (::testing::Test::HasFatalFailure()) return ::testing::AssertionFailure() << "not at the main menu";
    if (!rig.SetUpByVorad()) return ::testing::AssertionFailure() << "the rig's line was not set up";
    return ::testing::AssertionSuccess();
  }
  // Both VFOs known, as Hamlib's rigctl sets them: A on `a`, B on `b` (Hz),
  // the rig back on VFO A.
  ::testing::AssertionResult KnowBothVfos(const std::string& a, const std::string& b) {
    const e2e::ClientRun known = e2e::RunRigctl(*session, &rig, port, {"F", a, "G", "TOGGLE", "F", b, "G", "TOGGLE"});
    if (!known.ok()) return ::testing::AssertionFailure() << known.output;
    return ::testing::AssertionSuccess();
  }

  int port = -1;  // the rigctld server's, as it chose
  std::filesystem::path state_dir;
  std::unique_ptr<VoradSession> session;
};

// A request on a connection of the test's own and its answer, whole lines,
// while what reaches the rig is taken in.
std::string Ask(Station& st, e2e::RigctldClient& c, const std::string& request, int lines = 1) {
  return e2e::Ask(*st.session, c, request, lines, [&] { st.rig.Drain(); });
}

// The blocks as the rig reads them, one to a line, for messages.
std::string Words(const std::vector<uint8_t>& wire) {
  std::string text;
  for (size_t at = 0; at + rigsim::kBlockSize <= wire.size(); at += rigsim::kBlockSize) {
    rigsim::RigBlock block;
    std::copy(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + rigsim::kBlockSize),
              block.begin());
    text += rigsim::DecodeBlock(block).words + "\n";
  }
  if (wire.size() % rigsim::kBlockSize) text += "and " + std::to_string(wire.size() % rigsim::kBlockSize) + " bytes\n";
  return text;
}

// What the rig holds after reading `wire` from power-on (VFO A, VFO mode:
// what the stated switches say), the bytes one character apart.
rigsim::RigState RigAfter(const std::vector<uint8_t>& wire) {
  rigsim::Ft757Model model;
  int64_t t = 0;
  for (uint8_t b : wire) model.Feed(b, t += rigsim::kCatCharacterTime);
  return model.state();
}

// Hamlib's client reads the rig at every connect: the active VFO, its
// frequency, and VFO B by selecting it, reading and selecting A again. Once
// a frequency is known, a program that polls by running rigctl anew costs
// the rig nothing, however often it asks.
TEST(HamlibClients, RigctlPollsCostTheRigNothingOnceAFrequencyIsKnown) {
  if (!e2e::HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());

  const e2e::ClientRun set = e2e::RunRigctl(s, &st.rig, st.port, {"F", "14074000"});
  ASSERT_TRUE(set.ok()) << set.output;
  ASSERT_TRUE(e2e::WaitForBytes(s, st.rig, 5));

  for (int i = 0; i < 5; ++i) {
    const e2e::ClientRun poll = e2e::RunRigctl(s, &st.rig, st.port, {"f", "v", "s"});
    ASSERT_TRUE(poll.ok()) << poll.output;
    EXPECT_EQ(poll.output, "14074000\nVFOA\n0\nVFOA\n");
  }
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  st.rig.Drain();
  EXPECT_EQ(st.rig.bytes(), (std::vector<uint8_t>{0x00, 0x74, 0x40, 0x01, 0x0A}));
}

// WSJT-X's calls on a vorad that has sent the rig nothing: opening works,
// the frequency is told as unknown (never made up), nothing goes to the
// rig; its set_freq is one block, and the polls after it read it back free.
TEST(HamlibClients, WsjtxCallsAreToldOnlyWhatTheRigWasSent) {
  if (!e2e::HavePythonHamlib()) GTEST_SKIP() << "python3-hamlib is not installed";
  Station st(false);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());

  const e2e::ClientRun fresh = e2e::RunWsjtxCalls(s, &st.rig, st.port, {"open", "poll", "close"});
  ASSERT_TRUE(fresh.ok()) << fresh.output;
  // The VFO is Hamlib's own default: its client keeps VFOA when the
  // server answers that it does not know.
  EXPECT_EQ(e2e::WithoutTimes(fresh.output), "open rc=0\npoll vfo=VFOA freq=-11 mode=-11 ptt=-11\nclose rc=0\n");
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  st.rig.Drain();
  EXPECT_TRUE(st.rig.bytes().empty()) << testing::PrintToString(st.rig.bytes());

  const e2e::ClientRun tuned =
      e2e::RunWsjtxCalls(s, &st.rig, st.port, {"open", "set_freq:14074000", "polls:20", "close"});
  ASSERT_TRUE(tuned.ok()) << tuned.output;
  EXPECT_NE(e2e::WithoutTimes(tuned.output).find("set_freq rc=0\npoll"), std::string::npos) << tuned.output;
  EXPECT_NE(tuned.output.find("freq=14074000 "), std::string::npos) << tuned.output;
  ASSERT_TRUE(s.WaitForQuiet(300ms)) << s.ScreenText();
  st.rig.Drain();
  EXPECT_EQ(st.rig.bytes(), (std::vector<uint8_t>{0x00, 0x74, 0x40, 0x01, 0x0A}));
}

// Hamlib's own rigctld (model 2) chained in front of vorad, as stations
// chain servers: the front server's connect and a client's read through it
// cost the rig nothing, whatever vorad knows of VFO B (the front server
// looks at VFO B at every command and, when that read fails, never selects
// A again, so it stays on B); a set through it lands on the VFO it
// selected last, and one after a selection through it on the VFO selected.
TEST(HamlibClients, HamlibsRigctldInFrontCostsTheRigNothingAndSetsWhereMeant) {
  if (!e2e::HaveRigctl() || !e2e::HaveRigctld()) GTEST_SKIP() << "Hamlib's rigctl and rigctld are not installed";
  struct Case {
    const char* name;
    bool stated;
    std::vector<std::string> before;  // a client's commands straight to vorad first
    // What `rigctl f` through the front prints; nullptr: not looked at
    // (with VFO B unknown the front server believes itself on B, is told
    // -11 there, and prints a 0 of its own).
    const char* read;
    std::vector<std::string> selected_set;  // then through the front, after `F 7100000`
    const char* wire;                       // what the rig gets from the sets through the front
    uint32_t a, b;                          // the VFOs afterwards, 10 Hz units; 0: not known
    rigsim::Vfo active;
    const char* told;  // what a client straight to vorad reads then: `f v`
  };
  const Case cases[] = {
      {"nothing known", false, {}, "Feature not available", {}, "SET FREQ 7.10000\n", 710'000, 0, rigsim::Vfo::A,
       "7100000\n"},
      // The front's look at B stays its own selection (its read failed,
      // which changes no selection), so its set lands on B.
      {"VFO A known, B not", true, {"F", "14074000"}, nullptr, {}, "A/B\nSET FREQ 7.10000\n", 1'407'400, 710'000,
       rigsim::Vfo::B, "7100000\nVFOB\n"},
      {"both VFOs known",
       true,
       {"G", "TOGGLE", "F", "7050000", "G", "TOGGLE", "F", "14074000"},
       "14074000\n",
       {"V", "VFOB", "F", "21000000", "f", "v"},
       "SET FREQ 7.10000\nA/B\nSET FREQ 21.00000\n",
       710'000,
       2'100'000,
       rigsim::Vfo::B,
       "21000000\nVFOB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station st(c.stated);
    VoradSession& s = *st.session;
    ASSERT_TRUE(st.Begin());
    if (!c.before.empty()) {
      const e2e::ClientRun before = e2e::RunRigctl(s, &st.rig, st.port, c.before);
      ASSERT_TRUE(before.ok()) << before.output;
    }
    const size_t start = st.SettledBytesFrom(0).size();

    const int front = FreePort();
    e2e::HamlibRigctld rigctld({"-m", "2", "-r", "127.0.0.1:" + std::to_string(st.port), "-T", "127.0.0.1", "-t",
                                std::to_string(front)});
    ASSERT_TRUE(rigctld.started());
    ASSERT_TRUE(e2e::WaitForServer(s, front));
    for (int i = 0; i < 3; ++i) {
      const e2e::ClientRun read = e2e::RunRigctl(s, &st.rig, front, {"f"});
      ASSERT_TRUE(read.finished) << read.output;
      if (c.read) {
        EXPECT_NE(read.output.find(c.read), std::string::npos) << read.output;
      }
    }
    EXPECT_EQ(Words(st.SettledBytesFrom(start)), "") << "reads through the front";

    // A selection the front server left standing would go out with the
    // set at the latest: the set is all there is.
    const e2e::ClientRun set = e2e::RunRigctl(s, &st.rig, front, {"F", "7100000"});
    ASSERT_TRUE(set.ok()) << set.output;
    EXPECT_EQ(set.output, "");
    if (!c.selected_set.empty()) {
      const e2e::ClientRun selected = e2e::RunRigctl(s, &st.rig, front, c.selected_set);
      ASSERT_TRUE(selected.ok()) << selected.output;
      EXPECT_EQ(selected.output, "21000000\nVFOB\n");
    }
    const std::vector<uint8_t> wire = st.SettledBytesFrom(start);
    EXPECT_EQ(Words(wire), c.wire);
    const rigsim::RigState rig = RigAfter(st.rig.bytes());
    EXPECT_EQ(rig.vfo[0], c.a);
    if (c.b) {
      EXPECT_EQ(rig.vfo[1], c.b);
    }
    EXPECT_EQ(rig.active, c.active);
    const e2e::ClientRun told = e2e::RunRigctl(s, &st.rig, st.port, {"f", "v"});
    EXPECT_EQ(told.output.substr(0, std::string(c.told).size()), c.told) << told.output;
    EXPECT_EQ(Words(st.SettledBytesFrom(start + wire.size())), "") << "reads straight to vorad";
  }
}

// Two programs at once, one selecting VFO A and the other VFO B, each
// setting its own and reading it back: each frequency lands on its own VFO
// on the rig, whatever the other did in between, and each program's `f`
// and `v` answer its own selection.
//
// Hamlib's client that finds the rig already where it wants it sends no
// selection of its own, only the look at the other VFO at its connect:
// coming back from that look keeps it on its VFO (the case below, step by
// step).
TEST(HamlibClients, TwoClientsSelectingDifferentVfosEachSetTheirOwn) {
  if (!e2e::HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  // Both VFOs known, so that neither client's selection is reported failed.
  ASSERT_TRUE(st.KnowBothVfos("14074000", "7050000"));

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint32_t a = 3'500'000 + static_cast<uint32_t>(round) * 1'000;
    const uint32_t b = 28'000'000 + static_cast<uint32_t>(round) * 1'000;
    const size_t start = st.SettledBytesFrom(0).size();
    const std::vector<e2e::ClientRun> runs = e2e::RunClients(
        s, &st.rig,
        {e2e::RigctlArgs(st.port, {"V", "VFOA", "F", std::to_string(a), "f", "v"}),
         e2e::RigctlArgs(st.port, {"V", "VFOB", "F", std::to_string(b), "f", "v"})});
    ASSERT_TRUE(runs[0].ok()) << runs[0].output;
    ASSERT_TRUE(runs[1].ok()) << runs[1].output;
    EXPECT_EQ(runs[0].output, std::to_string(a) + "\nVFOA\n");
    EXPECT_EQ(runs[1].output, std::to_string(b) + "\nVFOB\n");
    // Both were answered RPRT 0, so both blocks have left; the rig read
    // them as the stream from the start says.
    const std::vector<uint8_t> wire = st.SettledBytesFrom(start);
    const rigsim::RigState rig = RigAfter(st.rig.bytes());
    EXPECT_EQ(rig.vfo[0], a / 10) << Words(wire);
    EXPECT_EQ(rig.vfo[1], b / 10) << Words(wire);
    EXPECT_EQ(rig.mode, rigsim::Mode::Vfo);
  }
}

// The race above, step by step, as Hamlib's client sends it: the first
// program connects with the rig on VFO A (reads `v`, looks at VFO B and
// selects A again) and, believing itself on A, sends no selection before
// its set; meanwhile the second program selects VFO B and sets it, and the
// first program's connect reads `s` after that.
TEST(HamlibClients, AConnectsLookAtTheOtherVfoLeavesTheClientOnItsOwn) {
  Station st(true);
  ASSERT_TRUE(st.Begin());
  e2e::RigctldClient first(st.port), second(st.port);
  ASSERT_TRUE(first.connected() && second.connected());
  auto ask = [&](e2e::RigctldClient& c, const std::string& request, int lines = 1) {
    return Ask(st, c, request, lines);
  };
  ASSERT_EQ(ask(second, "F 14074000"), "RPRT 0\n");
  ASSERT_EQ(ask(second, "V VFOB"), "RPRT 0\n");
  ASSERT_EQ(ask(second, "F 7050000"), "RPRT 0\n");
  ASSERT_EQ(ask(second, "V VFOA"), "RPRT 0\n");
  const size_t start = st.SettledBytesFrom(0).size();
  ASSERT_EQ(Words(st.rig.bytes()), "SET FREQ 14.07400\nA/B\nSET FREQ 7.05000\nA/B\n");

  EXPECT_EQ(ask(first, "v"), "VFOA\n");
  EXPECT_EQ(ask(first, "f"), "14074000\n");
  EXPECT_EQ(ask(first, "V VFOB"), "RPRT 0\n");
  EXPECT_EQ(ask(first, "f"), "7050000\n");
  EXPECT_EQ(ask(first, "V VFOA"), "RPRT 0\n");
  EXPECT_EQ(ask(second, "V VFOB"), "RPRT 0\n");
  EXPECT_EQ(ask(second, "F 28000000"), "RPRT 0\n");
  EXPECT_EQ(ask(first, "s", 2), "0\nVFOA\n");
  EXPECT_EQ(ask(first, "F 3500000"), "RPRT 0\n");
  EXPECT_EQ(ask(first, "f"), "3500000\n");
  EXPECT_EQ(ask(first, "v"), "VFOA\n");
  // The second's own frequency, until its v sees the rig moved: then it
  // follows the rig.
  EXPECT_EQ(ask(second, "f"), "28000000\n");
  EXPECT_EQ(ask(second, "v"), "VFOA\n");
  EXPECT_EQ(ask(second, "f"), "3500000\n");
  const std::vector<uint8_t> wire = st.SettledBytesFrom(start);
  const rigsim::RigState rig = RigAfter(st.rig.bytes());
  EXPECT_EQ(rig.vfo[0], 350'000u) << Words(wire);
  EXPECT_EQ(rig.vfo[1], 2'800'000u) << Words(wire);
}

// A port that stops taking bytes (output stopped on the rig's pty, as flow
// control or a stuck adapter would): a set waiting there is answered
// `RPRT -6`, and when the port moves again the rig never reads it, and
// nobody is told the rig holds it. On a pty whose output is stopped the
// kernel takes nothing (a write is refused), so the block is still vorad's
// to take back; what the far end has already been given, tcflush on the
// device does not take from it.
TEST(HamlibClients, ASetAnsweredAsFailedOnAStalledPortNeverReachesTheRig) {
  Station st(true, {}, /*stoppable=*/true);
  ASSERT_GE(st.stopper, 0);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  e2e::RigctldClient client(st.port);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(Ask(st, client, "F 14074000"), "RPRT 0\n");
  const size_t start = st.SettledBytesFrom(0).size();
  ASSERT_EQ(start, 5u);

  ASSERT_EQ(::tcflow(st.stopper, TCOOFF), 0);
  EXPECT_EQ(Ask(st, client, "F 7100000"), "RPRT -6\n");
  // Taken back: the rig holds what it held.
  EXPECT_EQ(Ask(st, client, "f"), "14074000\n");
  EXPECT_EQ(Words(st.SettledBytesFrom(start)), "") << "nothing passes a stopped port";

  ASSERT_EQ(::tcflow(st.stopper, TCOON), 0);
  // What goes out once the port moves: the next set and nothing before it.
  EXPECT_EQ(Ask(st, client, "F 14075000"), "RPRT 0\n");
  ASSERT_TRUE(e2e::WaitForBytes(s, st.rig, start + 5));
  EXPECT_EQ(Words(st.SettledBytesFrom(start)), "SET FREQ 14.07500\n");
  EXPECT_EQ(Ask(st, client, "f"), "14075000\n");
  // A fresh Hamlib client is told the same.
  if (e2e::HaveRigctl()) {
    const e2e::ClientRun told = e2e::RunRigctl(s, &st.rig, st.port, {"f"});
    EXPECT_EQ(told.output, "14075000\n");
  }
  EXPECT_EQ(Words(st.SettledBytesFrom(start)), "SET FREQ 14.07500\n");
}

// A program's selection and set while the console loads memories (Load M
// of HF.MEM, whose commands must stay together and take the better part of
// a minute): the client is answered at once, its set refused as any set is
// then (`-14`), and its answers stay in step with its requests: `v`
// answers the VFO it selected, never the memory mode the load passes
// through, and nothing waits for the load's end. Hamlib's rigctl, told
// -14, opens the rig again a second later and prints what that new
// connection read (the rig as it is): a connection of the test's own shows
// each answer against its request.
TEST(HamlibClients, ASelectionAndASetDuringALoadAreAnsweredAtOnceAndInStep) {
  if (!e2e::HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  ASSERT_TRUE(st.KnowBothVfos("14074000", "14100000"));
  const size_t start = st.SettledBytesFrom(0).size();

  s.Type("]");
  ASSERT_TRUE(s.WaitForText("HF      .MEM")) << s.ScreenText();
  s.Type("\r");
  ASSERT_TRUE(e2e::WaitForBytes(s, st.rig, start + 7)) << s.ScreenText();

  const e2e::ClientRun run = e2e::RunRigctl(s, &st.rig, st.port, {"V", "VFOB", "F", "7200000", "f", "v"});
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_NE(run.output.find("set_freq: error"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Communication bus collision"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("MEM"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("set_vfo: error"), std::string::npos) << run.output;

  e2e::RigctldClient client(st.port);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(Ask(st, client, "V VFOB"), "RPRT 0\n");
  EXPECT_EQ(Ask(st, client, "F 7200000"), "RPRT -14\n");
  EXPECT_EQ(Ask(st, client, "f"), "14100000\n");
  EXPECT_EQ(Ask(st, client, "v"), "VFOB\n");
  EXPECT_EQ(Ask(st, client, "V VFOA"), "RPRT 0\n");
  EXPECT_EQ(Ask(st, client, "v"), "VFOA\n");
  EXPECT_EQ(Ask(st, client, "V VFOB"), "RPRT 0\n");
  EXPECT_EQ(Ask(st, client, "v"), "VFOB\n");

  // All of that while the load goes on: the rig still gets its commands.
  st.rig.Drain();
  const size_t answered = st.rig.bytes().size();
  EXPECT_TRUE(e2e::WaitForBytes(s, st.rig, answered + 7)) << "the load was over before the client was answered";
  const std::vector<uint8_t>& wire = st.rig.bytes();
  const std::vector<uint8_t> refused = {0x00, 0x00, 0x72, 0x00, 0x0A};
  EXPECT_EQ(std::search(wire.begin(), wire.end(), refused.begin(), refused.end()), wire.end())
      << "a refused set reached the rig";
}

// The VFO model's rows with the real clients (rigctld_session.h says the
// model; the virtual-clock table, RigctldAgreement.TheVfoModel, has every
// row). Both VFOs known first where a row needs it.

// Row 1, as one line each: two programs at once, each selecting and setting
// its own VFO on one line; each frequency lands on its own VFO.
TEST(HamlibClients, TwoClientsEachSelectingAndSettingOnOneLine) {
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  e2e::RigctldClient one(st.port), two(st.port);
  ASSERT_TRUE(one.connected() && two.connected());
  ASSERT_EQ(Ask(st, one, "F 14074000"), "RPRT 0\n");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string a = std::to_string(3'500'000 + round * 1'000), b = std::to_string(28'000'000 + round * 1'000);
    ASSERT_TRUE(one.Send("V VFOA F " + a + "\n"));
    ASSERT_TRUE(two.Send("V VFOB F " + b + "\n"));
    std::string said_one, said_two, line;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(s.WaitFor([&] {
        st.rig.Drain();
        return one.TakeLine(&line);
      }));
      said_one += line + "\n";
      ASSERT_TRUE(s.WaitFor([&] {
        st.rig.Drain();
        return two.TakeLine(&line);
      }));
      said_two += line + "\n";
    }
    EXPECT_EQ(said_one, "RPRT 0\nRPRT 0\n");
    EXPECT_EQ(said_two, "RPRT 0\nRPRT 0\n");
    EXPECT_EQ(Ask(st, one, "f"), a + "\n");
    EXPECT_EQ(Ask(st, two, "f"), b + "\n");
    const std::vector<uint8_t> wire = st.SettledBytesFrom(0);
    const rigsim::RigState rig = RigAfter(st.rig.bytes());
    EXPECT_EQ(std::to_string(rig.vfo[0] * 10), a) << Words(wire);
    EXPECT_EQ(std::to_string(rig.vfo[1] * 10), b) << Words(wire);
  }
}

// Row 2: WSJT-X (python3-hamlib) polling each half second while another
// program selects VFO B and sets it: its next poll reads VFO B and the new
// frequency, and its own set then lands on B.
TEST(HamlibClients, WsjtxFollowsTheRigWhenAnotherProgramMovesIt) {
  if (!e2e::HaveRigctl() || !e2e::HavePythonHamlib()) GTEST_SKIP() << "rigctl or python3-hamlib is not installed";
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  ASSERT_TRUE(st.KnowBothVfos("14074000", "7050000"));
  const size_t start = st.SettledBytesFrom(0).size();
  e2e::ClientProcess wsjtx({e2e::kSystemPython, e2e::WsjtxScript().string(), std::to_string(st.port), "open",
                            "pollfor:4:0.5", "set_freq:14075000", "poll", "close"});
  // The move comes while it polls (the polls go on for four seconds).
  const e2e::ClientRun other = e2e::RunRigctl(s, &st.rig, st.port, {"V", "VFOB", "F", "14200000"});
  ASSERT_TRUE(other.ok()) << other.output;
  ASSERT_TRUE(s.WaitFor([&] {
    st.rig.Drain();
    return wsjtx.Done();
  }, 30s));
  const e2e::ClientRun run = wsjtx.Result();
  ASSERT_TRUE(run.ok()) << run.output;
  const std::string out = e2e::WithoutTimes(run.output);
  // The last of its polls before its set (pollfor prints that one).
  EXPECT_NE(out.find("pollfor vfo=VFOB freq=14200000"), std::string::npos) << out;
  EXPECT_NE(out.find("set_freq rc=0\npoll vfo=VFOB freq=14075000"), std::string::npos) << out;
  const std::vector<uint8_t> wire = st.SettledBytesFrom(start);
  EXPECT_EQ(Words(wire), "A/B\nSET FREQ 14.20000\nSET FREQ 14.07500\n");
  const rigsim::RigState rig = RigAfter(st.rig.bytes());
  EXPECT_EQ(rig.active, rigsim::Vfo::B);
  EXPECT_EQ(rig.vfo[0], 1'407'400u);
  EXPECT_EQ(rig.vfo[1], 1'407'500u);
}

// Row 3: the console's A/B key (A) while WSJT-X polls: its next poll reads
// the rig's VFO and that VFO's frequency; the key's command is all the rig
// gets.
TEST(HamlibClients, WsjtxFollowsTheConsolesAbKey) {
  if (!e2e::HaveRigctl() || !e2e::HavePythonHamlib()) GTEST_SKIP() << "rigctl or python3-hamlib is not installed";
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  ASSERT_TRUE(st.KnowBothVfos("14074000", "7050000"));
  const size_t start = st.SettledBytesFrom(0).size();
  e2e::ClientProcess wsjtx(
      {e2e::kSystemPython, e2e::WsjtxScript().string(), std::to_string(st.port), "open", "pollfor:3:0.5", "close"});
  s.Type("A");
  ASSERT_TRUE(s.WaitFor([&] {
    st.rig.Drain();
    return wsjtx.Done();
  }, 30s));
  const e2e::ClientRun run = wsjtx.Result();
  ASSERT_TRUE(run.ok()) << run.output;
  EXPECT_NE(e2e::WithoutTimes(run.output).find("pollfor vfo=VFOB freq=7050000"), std::string::npos) << run.output;
  EXPECT_EQ(st.SettledBytesFrom(start), (std::vector<uint8_t>{0, 0, 0, 0, 0x05, 0x0D, 0x0A}));  // the console's, CR LF after
}

// Row 5: `rigctl V VFOB F 7050000` with VFO B never tuned (its read after
// the selection fails, which changes no selection): A/B and the frequency,
// A untouched, and the next read anywhere says 7050000. The same through
// Hamlib's rigctld in front.
TEST(HamlibClients, ASelectionWhoseReadFailedStillTakesTheSet) {
  if (!e2e::HaveRigctl() || !e2e::HaveRigctld()) GTEST_SKIP() << "Hamlib's rigctl and rigctld are not installed";
  for (const bool through_front : {false, true}) {
    SCOPED_TRACE(through_front ? "through the front" : "direct");
    Station st(true);
    VoradSession& s = *st.session;
    ASSERT_TRUE(st.Begin());
    ASSERT_TRUE(e2e::RunRigctl(s, &st.rig, st.port, {"F", "14074000"}).ok());
    const size_t start = st.SettledBytesFrom(0).size();
    std::unique_ptr<e2e::HamlibRigctld> front;
    int port = st.port;
    if (through_front) {
      port = FreePort();
      front = std::make_unique<e2e::HamlibRigctld>(std::vector<std::string>{
          "-m", "2", "-r", "127.0.0.1:" + std::to_string(st.port), "-T", "127.0.0.1", "-t", std::to_string(port)});
      ASSERT_TRUE(front->started());
      ASSERT_TRUE(e2e::WaitForServer(s, port));
    }
    const e2e::ClientRun set = e2e::RunRigctl(s, &st.rig, port, {"V", "VFOB", "F", "7050000"});
    ASSERT_TRUE(set.finished) << set.output;
    EXPECT_EQ(set.output.find("set_freq: error"), std::string::npos) << set.output;
    const std::vector<uint8_t> wire = st.SettledBytesFrom(start);
    EXPECT_EQ(Words(wire), "A/B\nSET FREQ 7.05000\n");
    const rigsim::RigState rig = RigAfter(st.rig.bytes());
    EXPECT_EQ(rig.vfo[0], 1'407'400u);
    EXPECT_EQ(rig.vfo[1], 705'000u);
    EXPECT_EQ(e2e::RunRigctl(s, &st.rig, port, {"f"}).output, "7050000\n");
    EXPECT_EQ(e2e::RunRigctl(s, &st.rig, st.port, {"f"}).output, "7050000\n");
  }
}

// Rows 7 and 7a: a one-shot `rigctl V VFOB` moves nothing, `rigctl G
// TOGGLE` presses A/B; a program that selects B, reads and stays moves the
// rig after the hold, as its VFO button, and a program that follows the rig
// reads B then; with B never tuned the read fails and nothing moves.
TEST(HamlibClients, OnlyAVfoButtonOrTheAbKeyMovesTheRig) {
  if (!e2e::HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  {
    Station st(true);
    VoradSession& s = *st.session;
    ASSERT_TRUE(st.Begin());
    ASSERT_TRUE(st.KnowBothVfos("14074000", "7050000"));
    const size_t start = st.SettledBytesFrom(0).size();
    EXPECT_TRUE(e2e::RunRigctl(s, &st.rig, st.port, {"V", "VFOB"}).ok());
    EXPECT_EQ(Words(st.SettledBytesFrom(start)), "");
    EXPECT_EQ(e2e::RunRigctl(s, &st.rig, st.port, {"v"}).output, "VFOA\n");
    EXPECT_TRUE(e2e::RunRigctl(s, &st.rig, st.port, {"G", "TOGGLE"}).ok());
    EXPECT_EQ(Words(st.SettledBytesFrom(start)), "A/B\n");
    EXPECT_EQ(e2e::RunRigctl(s, &st.rig, st.port, {"v"}).output, "VFOB\n");

    // The VFO button, back to A.
    e2e::RigctldClient button(st.port), follower(st.port);
    ASSERT_TRUE(button.connected() && follower.connected());
    EXPECT_EQ(Ask(st, follower, "v"), "VFOB\n");
    const size_t pressed = st.SettledBytesFrom(0).size();
    EXPECT_EQ(Ask(st, button, "V VFOA"), "RPRT 0\n");
    EXPECT_EQ(Ask(st, button, "f"), "14074000\n");
    ASSERT_TRUE(s.WaitFor([&] {
      st.rig.Drain();
      return st.rig.bytes().size() >= pressed + rigsim::kBlockSize;
    }));
    EXPECT_EQ(Words(st.SettledBytesFrom(pressed)), "A/B\n");
    EXPECT_EQ(Ask(st, button, "v"), "VFOA\n");
    EXPECT_EQ(Ask(st, follower, "v"), "VFOA\n");
    EXPECT_EQ(Ask(st, follower, "f"), "14074000\n");
  }
  {
    Station st(true);
    VoradSession& s = *st.session;
    ASSERT_TRUE(st.Begin());
    ASSERT_TRUE(e2e::RunRigctl(s, &st.rig, st.port, {"F", "14074000"}).ok());
    const size_t start = st.SettledBytesFrom(0).size();
    e2e::RigctldClient button(st.port), follower(st.port);
    ASSERT_TRUE(button.connected() && follower.connected());
    EXPECT_EQ(Ask(st, button, "V VFOB"), "RPRT 0\n");
    EXPECT_EQ(Ask(st, button, "f"), "RPRT -11\n");
    EXPECT_EQ(Words(st.SettledBytesFrom(start)), "");
    EXPECT_EQ(Ask(st, button, "v"), "VFOB\n");
    EXPECT_EQ(Ask(st, follower, "v"), "VFOA\n");
  }
}

// Row 8: a client in Hamlib's VFO mode (\set_vfo_opt 1) beside a plain one
// (Hamlib's rigctl) on one port: each is served in its own dialect and each
// set lands on its VFO.
TEST(HamlibClients, AVfoModeClientBesideAPlainOneOnOnePort) {
  if (!e2e::HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  ASSERT_TRUE(st.KnowBothVfos("14074000", "7050000"));
  e2e::RigctldClient vfo_mode(st.port);
  ASSERT_TRUE(vfo_mode.connected());
  EXPECT_EQ(Ask(st, vfo_mode, "\\set_vfo_opt 1"), "RPRT 0\n");
  EXPECT_EQ(Ask(st, vfo_mode, "\\chk_vfo"), "1\n");
  EXPECT_EQ(Ask(st, vfo_mode, "F VFOB 21000000"), "RPRT 0\n");
  const e2e::ClientRun plain = e2e::RunRigctl(s, &st.rig, st.port, {"F", "3500000", "f", "v"});
  ASSERT_TRUE(plain.ok()) << plain.output;
  EXPECT_EQ(plain.output, "3500000\nVFOA\n");
  EXPECT_EQ(Ask(st, vfo_mode, "f VFOB"), "21000000\n");
  EXPECT_EQ(Ask(st, vfo_mode, "f VFOA"), "3500000\n");
  st.SettledBytesFrom(0);
  const rigsim::RigState rig = RigAfter(st.rig.bytes());
  EXPECT_EQ(rig.vfo[0], 350'000u);
  EXPECT_EQ(rig.vfo[1], 2'100'000u);
  EXPECT_EQ(rig.active, rigsim::Vfo::A);
}

// Row 9: five clients in VFO mode, each sending one set naming its VFO at
// about the same moment (B, B, A, A, B; the four after the first while it
// is on its way to VFO B and back): every one acknowledged lands on the VFO
// it names (the A sets below 10 MHz, the B sets above), and the rig stays
// on its VFO.
TEST(HamlibClients, NamedSetsAtOnceLandOnTheVfoTheyName) {
  Station st(true);
  VoradSession& s = *st.session;
  ASSERT_TRUE(st.Begin());
  std::vector<std::unique_ptr<e2e::RigctldClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<e2e::RigctldClient>(st.port));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_EQ(Ask(st, *clients.back(), "\\set_vfo_opt 1"), "RPRT 0\n");
  }
  ASSERT_EQ(Ask(st, *clients[0], "F VFOA 7000000"), "RPRT 0\n");
  const char* const vfos[] = {"VFOB", "VFOB", "VFOA", "VFOA", "VFOB"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    st.rig.Drain();
    const size_t before = st.rig.bytes().size();
    for (int i = 0; i < 5; ++i) {
      const int f = (vfos[i][3] == 'A' ? 7'000'000 : 21'000'000) + round * 10'000 + i * 1'000;
      ASSERT_TRUE(clients[static_cast<size_t>(i)]->Send(std::string("F ") + vfos[i] + " " + std::to_string(f) + "\n"));
      // The rest come while the first is on its way to VFO B and back.
      if (i == 0) {
        ASSERT_TRUE(e2e::WaitForBytes(s, st.rig, before + rigsim::kBlockSize));
      }
    }
    for (auto& c : clients) {
      std::string line;
      ASSERT_TRUE(s.WaitFor([&] {
        st.rig.Drain();
        return c->TakeLine(&line);
      }));
      EXPECT_EQ(line, "RPRT 0");
    }
  }
  st.SettledBytesFrom(0);
  // Each frequency block, read as the rig reads the wire, on its VFO.
  rigsim::Ft757Model model;
  int64_t t = 0;
  int frequencies = 0;
  const std::vector<uint8_t>& wire = st.rig.bytes();
  for (size_t at = 0; at < wire.size(); ++at) {
    model.Feed(wire[at], t += rigsim::kCatCharacterTime);
    if (at % rigsim::kBlockSize != rigsim::kBlockSize - 1 || wire[at] != 0x0A) continue;
    ++frequencies;
    const rigsim::RigState& r = model.state();
    const uint32_t f = r.vfo[static_cast<size_t>(r.active)];
    EXPECT_EQ(r.active, f < 1'000'000 ? rigsim::Vfo::A : rigsim::Vfo::B) << f << "\n" << Words(wire);
  }
  EXPECT_EQ(frequencies, 16);
  EXPECT_EQ(model.state().active, rigsim::Vfo::A);
}

// What vorad remembers of a rig, with a real client: two runs on one
// device name (a link, re-pointed at another pty between them, as a
// /dev/serial/by-id/ name follows an adapter). After the first run set
// 14.074 MHz, a fresh rigctl in the second is answered it, and nothing
// goes to the rig for it.
TEST(HamlibClients, AFreshRigctlIsToldWhatAnEarlierRunSent) {
  if (!e2e::HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  testsupport::TempDir temp("vorad-clients-remembered");
  const std::filesystem::path link = temp.path() / "ft757", state = temp.path() / "state";
  auto point = [&](const RigPty& rig) {
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(rig.path(), link);
  };
  auto start = [&] {
    VoradSession::Options o = OnDevice(link.string());
    o.args.push_back("--rigctld=127.0.0.1:0");
    o.state_home = state;
    return std::make_unique<VoradSession>(o);
  };
  auto quit = [](VoradSession& s) {
    s.Type("q");
    const int status = s.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  };

  RigPty first;
  point(first);
  {
    auto s = start();
    const int port = s->RigctldPort();
    ASSERT_GT(port, 0) << s->output();
    ToMainMenu(*s);
    const e2e::ClientRun set = e2e::RunRigctl(*s, &first, port, {"F", "14074000"});
    ASSERT_TRUE(set.ok()) << set.output;
    ASSERT_TRUE(e2e::WaitForBytes(*s, first, 5));
    quit(*s);
  }

  RigPty second;  // while the first is open, so that its number differs
  ASSERT_NE(second.path(), first.path());
  point(second);
  auto s = start();
  const int port = s->RigctldPort();
  ASSERT_GT(port, 0) << s->output();
  ToMainMenu(*s);
  ASSERT_TRUE(s->WaitFor([&] { return second.SetUpByVorad(); }));
  for (int i = 0; i < 2; ++i) {
    const e2e::ClientRun read = e2e::RunRigctl(*s, &second, port, {"f"});
    ASSERT_TRUE(read.ok()) << read.output;
    EXPECT_EQ(read.output, "14074000\n");
  }
  ASSERT_TRUE(s->WaitForQuiet(300ms)) << s->ScreenText();
  second.Drain();
  EXPECT_EQ(Words(second.bytes()), "");
  quit(*s);
}

}  // namespace
