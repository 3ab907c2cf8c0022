// vorad --hub as a service manager runs it: no terminal on any of its
// standard descriptors, the rig on a pty behind a link (as behind a
// /dev/serial/by-id/ name), a program tuning it through the rigctld
// server, and SIGTERM ending it with the rig's state saved.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/plain_process.h"
#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::PlainProcess;
using e2e::RigPty;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Hub, ServesTheRigWithoutATerminalAndSavesItsStateOnSigterm) {
  testsupport::TempDir temp("vorad-hub");
  RigPty rig;
  const fs::path link = temp / "ft757";
  // The link must exist before the hub starts, since the hub is given this name and the ready line
  // below is expected to repeat it, not the pty's own path.
  fs::create_symlink(rig.path(), link);
  PlainProcess hub({.args = {"--hub", "--com1=" + link.string(), "--rigctld=127.0.0.1:0"},
                    .env = {"XDG_STATE_HOME=" + (temp / "state").string(),
                            "XDG_CONFIG_HOME=" + (temp / "config").string()}});
  // Port 0 leaves the choice to the system, so the number is read from the hub's standard error;
  // -1 means it was not announced in time.
  const int port = hub.RigctldPort();
  ASSERT_GT(port, 0) << hub.err();
  ASSERT_TRUE(hub.WaitForErr("vorad: hub ready: COM1 " + link.string() + ", rigctld on 127.0.0.1:" +
                             std::to_string(port) + "\n"))
      << hub.err();
  EXPECT_TRUE(hub.WaitForErr("the rig's frequency is unknown until a command sets it")) << hub.err();
  EXPECT_TRUE(rig.SetUpByVorad());

  {
    // The scope ends the client's life while the hub still runs, which the wait for 0 connected
    // clients below depends on.
    e2e::RigctldClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(hub.WaitForErr("a client connected (1 connected)")) << hub.err();
    std::string answer;
    ASSERT_TRUE(client.Send("F 14200000\n"));
    // Waiting through the hub keeps both its pipes drained meanwhile, so it cannot stall on a full
    // one.
    ASSERT_TRUE(hub.WaitFor([&] { return client.TakeLine(&answer); }));
    EXPECT_EQ(answer, "RPRT 0");
    // The pty may hand the block over in pieces, so bytes are gathered until at least 5 are there;
    // a surplus one fails the comparison.
    ASSERT_TRUE(hub.WaitFor([&] {
      rig.Drain();
      return rig.bytes().size() >= 5;
    }));
    // The frequency goes in tens of hertz as packed decimal digits, lowest pair first: 14200000 Hz
    // is 01 42 00 00, sent as 00 00 42 01, and 0A ends the block.
    EXPECT_EQ(rig.bytes(), (std::vector<uint8_t>{0x00, 0x00, 0x42, 0x01, 0x0A}));
    EXPECT_TRUE(hub.WaitForErr("the rig's frequency is known again")) << hub.err();
  }
  EXPECT_TRUE(hub.WaitForErr("a client gone (0 connected)")) << hub.err();

  hub.Signal(SIGTERM);
  const int status = hub.WaitExit();
  // A hub that outlives the time bound gives -1, which WIFEXITED rejects, so a hang fails here
  // too.
  ASSERT_TRUE(WIFEXITED(status)) << status << hub.err();
  EXPECT_EQ(WEXITSTATUS(status), 0) << hub.err();
  // No wait is needed: WaitExit returned only after both pipes reached their end, so the text is
  // complete.
  EXPECT_NE(hub.err().find("vorad: hub ending on SIGTERM\n"), std::string::npos) << hub.err();
  EXPECT_EQ(hub.out(), "") << "the hub writes nothing to standard output";

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(temp / "state" / "vorad")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(Read(files[0]).find("vfo-active 14200000\n"), std::string::npos) << Read(files[0]);
}

// A console started on the hub's device says who holds it, not only that
// it is busy.
TEST(Hub, AConsoleOnTheHubsDeviceNamesTheHub) {
  testsupport::TempDir temp("vorad-hub");
  RigPty rig;
  PlainProcess hub({.args = {"--hub", "--com1=" + rig.path(), "--rigctld=127.0.0.1:0"},
                    .env = {"XDG_STATE_HOME=" + (temp / "state").string(),
                            "XDG_CONFIG_HOME=" + (temp / "config").string()}});
  // Without this wait the console could open the device first.
  ASSERT_TRUE(hub.WaitForErr("vorad: hub ready: ")) << hub.err();

  e2e::VoradSession console(e2e::OnDevice(rig.path()));
  const int status = console.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The holder's command line is expected word for word, so a change to the hub's arguments above
  // must be made here as well.
  EXPECT_NE(console.output().find("vorad: COM1 " + rig.path() +
                                  ": the device is busy (in use by another program: " + VORAD_BINARY +
                                  " --hub --com1=" + rig.path() + " --rigctld=127.0.0.1:0" +
                                  ", pid " + std::to_string(hub.pid()) + ")"),
            std::string::npos)
      << console.output();
  EXPECT_TRUE(hub.running());
}

}  // namespace
