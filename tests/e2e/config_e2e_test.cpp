// The config files with the built vorad: the user's file gives the device
// and the rigctld address, the command line wins over it, and a bad line
// ends the run before anything starts, naming the file and the line. The
// hub shows what was used without a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/plain_process.h"
#include "e2e/rig_pty.h"
#include "e2e/rigctld_client.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::PlainProcess;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ConfigFile, ValuesUsedTheCommandLineWinsABadLineIsAUsageError) {
  testsupport::TempDir temp("vorad-config");
  e2e::RigPty rig;
  // Two loopback addresses, each on a port the server chooses: which one it
  // serves on says which value was used.
  const std::string from_file = "127.0.0.2";
  const std::string from_args = "127.0.0.3";
  const fs::path user = temp / "config" / "vorad" / "vorad.conf";
  const fs::path other = temp / "hub.conf";
  Write(user, "# the station\ncom1 = " + rig.path() + "\r\nrigctld = " + from_file + ":0\n");
  Write(other, "com1 = " + rig.path() + "\n\nrigctld = " + from_args + ":0\nframe-gap = soon\n");

  struct {
    const char* what;
    std::vector<std::string> args;
    int status;          // -1: runs until SIGTERM
    std::vector<std::string> says;  // on standard error, or standard output with --show-config
  } cases[] = {
      {"the file's values", {"--hub"}, -1,
       {"vorad: hub ready: COM1 " + rig.path() + ", rigctld on " + from_file + ":"}},
      {"the command line over the file", {"--hub", "--rigctld=" + from_args + ":0"}, -1,
       {"vorad: hub ready: COM1 " + rig.path() + ", rigctld on " + from_args + ":"}},
      {"where each came from", {"--show-config", "--rigctld=" + from_args + ":0"}, 0,
       {"# read " + user.string() + "\n", "com1 = " + rig.path() + "  # from " + user.string() + ", line 2\n",
        "rigctld = " + from_args + ":0  # from the command line\n"}},
      {"a bad line in --config's file", {"--hub", "--config=" + other.string()}, 2,
       {"vorad: " + other.string() +
        ", line 4: invalid --frame-gap 'soon' (0 to 10000 milliseconds)\nTry 'vorad --help' for more "
        "information.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlainProcess vorad({.args = c.args,
                        .env = {"XDG_CONFIG_HOME=" + (temp / "config").string(),
                                "XDG_STATE_HOME=" + (temp / "state").string()}});
    if (c.status < 0) {
      EXPECT_TRUE(vorad.WaitForErr(c.says[0])) << vorad.err();
      vorad.Signal(SIGTERM);
    }
    const int status = vorad.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), std::max(c.status, 0)) << vorad.err();
    if (c.status == 0) {
      for (const std::string& line : c.says) EXPECT_NE(vorad.out().find(line), std::string::npos) << vorad.out();
    } else if (c.status == 2) {
      EXPECT_EQ(vorad.err(), c.says[0]) << "nothing else starts";
    }
  }
}

}  // namespace
