// Real Hamlib clients against the built vorad, COM1 on a pty standing for
// the rig: Hamlib's rigctl and python3-hamlib making the calls WSJT-X makes.
// What each program is told is checked against the bytes the rig got.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "e2e/hamlib_client.h"
#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"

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
  explicit Station(bool stated) : port(FreePort()) {
    char state[] = "/tmp/vorad-clients-state-XXXXXX";
    if (mkdtemp(state)) state_dir = state;
    VoradSession::Options o = OnDevice(rig.path());
    o.args.push_back("--rigctld=127.0.0.1:" + std::to_string(port));
    if (stated) o.args.push_back(kStated);
    o.env.push_back("XDG_STATE_HOME=" + state_dir.string());
    session = std::make_unique<VoradSession>(o);
  }
  ~Station() {
    if (session->running()) {
      session->Type("q");
      session->WaitExit();
    }
    std::error_code ignored;
    if (!state_dir.empty()) std::filesystem::remove_all(state_dir, ignored);
  }
  RigPty rig;
  int port;
  std::filesystem::path state_dir;
  std::unique_ptr<VoradSession> session;
};

// Hamlib's client reads the rig at every connect: the active VFO, its
// frequency, and VFO B by selecting it, reading and selecting A again. Once
// a frequency is known, a program that polls by running rigctl anew costs
// the rig nothing, however often it asks.
TEST(HamlibClients, RigctlPollsCostTheRigNothingOnceAFrequencyIsKnown) {
  if (!e2e::HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  Station st(true);
  VoradSession& s = *st.session;
  ToMainMenu(s);
  ASSERT_TRUE(st.rig.SetUpByVorad());

  const e2e::ClientRun set = e2e::RunRigctl(s, &st.rig, st.port, {"F", "14074000"});
  ASSERT_TRUE(set.ok()) << set.output;
  ASSERT_TRUE(e2e::WaitForBytes(s, st.rig, 5));

  for (int i = 0; i < 5; ++i) {
    const e2e::ClientRun poll = e2e::RunRigctl(s, &st.rig, st.port, {"f", "v", "s"});
    ASSERT_TRUE(poll.ok()) << poll.output;
    EXPECT_EQ(poll.output, "14074000\nVFOA\n0\nVFOA\n");
  }
  s.WaitForQuiet(300ms);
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
  ToMainMenu(s);
  ASSERT_TRUE(st.rig.SetUpByVorad());

  const e2e::ClientRun fresh = e2e::RunWsjtxCalls(s, &st.rig, st.port, {"open", "poll", "close"});
  ASSERT_TRUE(fresh.ok()) << fresh.output;
  // The VFO is Hamlib's own default: its client keeps VFOA when the
  // server answers that it does not know.
  EXPECT_EQ(e2e::WithoutTimes(fresh.output), "open rc=0\npoll vfo=VFOA freq=-11 mode=-11 ptt=-11\nclose rc=0\n");
  s.WaitForQuiet(300ms);
  st.rig.Drain();
  EXPECT_TRUE(st.rig.bytes().empty()) << testing::PrintToString(st.rig.bytes());

  const e2e::ClientRun tuned =
      e2e::RunWsjtxCalls(s, &st.rig, st.port, {"open", "set_freq:14074000", "polls:20", "close"});
  ASSERT_TRUE(tuned.ok()) << tuned.output;
  EXPECT_NE(e2e::WithoutTimes(tuned.output).find("set_freq rc=0\npoll"), std::string::npos) << tuned.output;
  EXPECT_NE(tuned.output.find("freq=14074000 "), std::string::npos) << tuned.output;
  s.WaitForQuiet(300ms);
  st.rig.Drain();
  EXPECT_EQ(st.rig.bytes(), (std::vector<uint8_t>{0x00, 0x74, 0x40, 0x01, 0x0A}));
}

}  // namespace
