// The command line as the operator types it: what each mistake gets, and
// that vorad and vorad-rigsim keep each other off one device, root too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/vorad_session.h"

namespace {

using e2e::OnDevice;
using e2e::RigPty;
using e2e::VoradSession;

// The program's whole output once it has ended by itself.
struct Ended {
  int status = -1;
  std::string output;
  std::vector<std::string> files;  // what it left in its directory
};

Ended RunToTheEnd(VoradSession::Options options) {
  options.examples = false;
  VoradSession session(std::move(options));
  Ended ended;
  ended.status = session.WaitExit();
  ended.output = session.output();
  for (const auto& entry : std::filesystem::directory_iterator(session.directory()))
    ended.files.push_back(entry.path().filename().string());
  return ended;
}

// Each argument list ends at once with its status and its message, and
// creates nothing: neither a trace named after an option nor a console.
TEST(CommandLine, MistakesAndHelpEndBeforeAnythingStarts) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--trace", "--com1=sim"}, 2, "vorad: option '--trace' requires a file name, not '--com1=sim'"},
      {{"--com1", "--trace=out.trace"}, 2, "vorad: option '--com1' requires an argument, not '--trace=out.trace'"},
      {{"--rig", "--mono", "--com1=sim"}, 2, "vorad: option '--rig' requires the rig's state, not '--mono'"},
      {{"--frame-gap", "-5"}, 2, "vorad: option '--frame-gap' requires an argument, not '-5'"},
      {{"--com1=sim", "--rigctld=0.0.0.0:4532"}, 2,
       "vorad: --rigctld=0.0.0.0:4532 can be reached from beyond this machine: say who may connect with "
       "--rigctld-allow="},
      {{"-h"}, 0, "Usage: vorad [OPTION]..."},
      {{"-h", "--com1=sim"}, 0, "  -h, --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    VoradSession::Options o;
    o.args = c.args;
    const Ended ended = RunToTheEnd(o);
    ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), c.status) << ended.output;
    EXPECT_NE(ended.output.find(c.says), std::string::npos) << ended.output;
    if (c.status == 2) {
      EXPECT_NE(ended.output.find("Try 'vorad --help'"), std::string::npos) << ended.output;
    }
    EXPECT_EQ(ended.output.find("Page Dn to continue"), std::string::npos) << ended.output;
    EXPECT_TRUE(ended.files.empty()) << testing::PrintToString(ended.files);
  }
}

// vorad-rigsim on the device first: the console finds it taken, shows its
// no-port message and says why, as it does for a second console.
TEST(CommandLine, TheConsoleKeepsOffTheRigSimulatorsDevice) {
  RigPty device;
  VoradSession::Options rig;
  rig.program = VORAD_RIGSIM_BINARY;
  rig.args = {"--log", device.path()};
  VoradSession simulator(rig);
  ASSERT_TRUE(simulator.WaitForText("the rig is on " + device.path())) << simulator.ScreenText();

  VoradSession console(OnDevice(device.path()));
  const int status = console.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(console.Find("Error: No Comm Port found")) << console.ScreenText();
  EXPECT_NE(console.output().find("vorad: COM1 " + device.path() + ": the device is busy"), std::string::npos)
      << console.output();
  EXPECT_TRUE(simulator.running());
}

// The console on the device first: vorad-rigsim ends with the line's
// failure status and says the device is busy.
TEST(CommandLine, TheRigSimulatorKeepsOffTheConsolesDevice) {
  RigPty device;
  VoradSession console(OnDevice(device.path()));
  ASSERT_TRUE(console.WaitForText("Page Dn to continue")) << console.ScreenText();

  VoradSession::Options rig;
  rig.program = VORAD_RIGSIM_BINARY;
  rig.args = {"--log", device.path()};
  const Ended ended = RunToTheEnd(rig);
  ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
  EXPECT_EQ(WEXITSTATUS(ended.status), 1);
  EXPECT_NE(ended.output.find("vorad-rigsim: " + device.path() + ": the device is busy"), std::string::npos)
      << ended.output;
  EXPECT_TRUE(console.running());
}

}  // namespace
