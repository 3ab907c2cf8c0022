// What vorad remembers of a rig between runs, with the built vorad: the
// rig is a link the test made to a pty, as a /dev/serial/by-id/ name is to
// whichever ttyUSB the adapter got, and the pty behind it changes between
// the runs. A program reaches the rig through the rigctld server; each
// test has its own state directory.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::OnDevice;
using e2e::RigPty;
using e2e::ToMainMenu;
using e2e::VoradSession;
using namespace std::chrono_literals;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run of vorad on the link, with a rigctld server for the test's
// program, the panel beside the console and a trace.
class VoradRun {
 public:
  VoradRun(const fs::path& link, const fs::path& state_home, const fs::path& trace) {
    VoradSession::Options o = OnDevice(link.string());
    o.args.push_back("--rigctld=127.0.0.1:0");
    o.args.push_back("--trace=" + trace.string());
    o.columns = 120;
    o.state_home = state_home;
    session_ = std::make_unique<VoradSession>(o);
    port_ = session_->RigctldPort();
    EXPECT_GT(port_, 0) << session_->output();
    ToMainMenu(*session_);
    client_ = std::make_unique<e2e::RigctldClient>(port_);
  }
  VoradSession& s() { return *session_; }
  // A request and its answer, whole lines up to the one that ends it.
  std::string Ask(const std::string& request, int lines = 1) { return e2e::Ask(*session_, *client_, request, lines); }
  // Quit; what vorad wrote, its notes after exit among it.
  std::string Quit() {
    session_->Type("q");
    const int status = session_->WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return session_->output();
  }

 private:
  int port_ = -1;  // the rigctld server's, as it chose
  std::unique_ptr<VoradSession> session_;
  std::unique_ptr<e2e::RigctldClient> client_;
};

class Remembered : public ::testing::Test {
 protected:
  Remembered() {
    link_ = temp_.path() / "ft757";
    state_ = temp_.path() / "state";
    trace_ = temp_.path() / "trace.txt";
  }
  // The link made to point at `rig`.
  void Link(const RigPty& rig) {
    std::error_code ec;
    fs::remove(link_, ec);
    fs::create_symlink(rig.path(), link_);
  }
  // The one state file there is.
  fs::path StateFile() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state_ / "vorad", ec)) files.push_back(e.path());
    return files.size() == 1 ? files[0] : fs::path();
  }

  testsupport::TempDir temp_{"vorad-remembered"};
  fs::path link_, state_, trace_;
};

TEST_F(Remembered, WhatWasSentIsRememberedOnTheSameNameWhateverPtyIsBehindIt) {
  RigPty first;
  Link(first);
  {
    VoradRun run(link_, state_, trace_);
    EXPECT_TRUE(run.s().WaitForText("The rig's state is unknown: tune")) << run.s().ScreenText();
    EXPECT_EQ(run.Ask("f"), "RPRT -11\n") << "nothing is invented";
    EXPECT_EQ(run.Ask("F 14200000"), "RPRT 0\n");
    const std::string notes = run.Quit();
    EXPECT_EQ(notes.find("unknown to vorad"), std::string::npos) << notes;
  }
  const fs::path file = StateFile();
  ASSERT_FALSE(file.empty());
  EXPECT_NE(Read(file).find("vfo-active 14200000\n"), std::string::npos) << Read(file);

  // Another pty, while the first is still open so that its number differs.
  RigPty second;
  ASSERT_NE(second.path(), first.path());
  Link(second);
  VoradRun run(link_, state_, trace_);
  ASSERT_TRUE(run.s().WaitForText("14.20000~MHz")) << run.s().ScreenText();
  EXPECT_TRUE(run.s().WaitForText("~ remembered, may be turned since")) << run.s().ScreenText();
  EXPECT_FALSE(run.s().Find("The rig's state is unknown"));
  EXPECT_EQ(run.Ask("f"), "14200000\n");
  // The first set makes it known again.
  EXPECT_EQ(run.Ask("F 7100000"), "RPRT 0\n");
  EXPECT_TRUE(run.s().WaitForText("7.10000 MHz")) << run.s().ScreenText();
  EXPECT_FALSE(run.s().Find("~ remembered"));
  EXPECT_EQ(run.Ask("f"), "7100000\n");
  run.Quit();
  EXPECT_NE(Read(trace_).find("COM1  remembered in " + file.string() + ": active VFO 14.20000"), std::string::npos)
      << Read(trace_);
  EXPECT_NE(Read(file).find("vfo-active 7100000\n"), std::string::npos) << Read(file);
}

TEST_F(Remembered, AFirstStartSaysWhatMakesTheRigKnown) {
  RigPty rig;
  Link(rig);
  VoradRun run(link_, state_, trace_);
  EXPECT_TRUE(run.s().WaitForText("The rig's state is unknown: tune")) << run.s().ScreenText();
  EXPECT_TRUE(run.s().WaitForText("once, and state switches with --rig")) << run.s().ScreenText();
  EXPECT_EQ(run.Ask("f"), "RPRT -11\n");
  EXPECT_EQ(run.Ask("v"), "RPRT -11\n");
  const std::string notes = run.Quit();
  EXPECT_NE(notes.find("vorad: COM1 " + link_.string() +
                       ": the rig's frequency is unknown to vorad, and programs are told so: tune once from the "
                       "console or set it from a program (rigctl F), and state the rig's switches with --rig, to "
                       "make it known; vorad remembers it "
                       "for the next start on this device"),
            std::string::npos)
      << notes;
  EXPECT_TRUE(StateFile().empty()) << "nothing known, nothing written";
}

TEST_F(Remembered, ATornFileIsIgnoredWithANote) {
  RigPty rig;
  Link(rig);
  {
    VoradRun run(link_, state_, trace_);
    EXPECT_EQ(run.Ask("F 14200000"), "RPRT 0\n");
    run.Quit();
  }
  const fs::path file = StateFile();
  ASSERT_FALSE(file.empty());
  const std::string good = Read(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << good.substr(0, good.size() - 5);

  VoradRun run(link_, state_, trace_);
  EXPECT_TRUE(run.s().WaitForText("The rig's state is unknown: tune")) << run.s().ScreenText();
  EXPECT_EQ(run.Ask("f"), "RPRT -11\n") << "never trusted";
  const std::string notes = run.Quit();
  EXPECT_NE(notes.find("vorad: COM1 " + link_.string() + ": ignored " + file.string() + ": incomplete"),
            std::string::npos)
      << notes;
}

}  // namespace
