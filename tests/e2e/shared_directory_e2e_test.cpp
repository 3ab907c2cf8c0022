// The console's scratch file is its own, never a file of the working
// directory: two vorads in one directory never meet in it, a file of the
// user's called DIRFILE is left alone, and a crash leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "e2e/rig_pty.h"
#include "e2e/vorad_session.h"

namespace {

using e2e::ToMainMenu;
using e2e::VoradSession;

constexpr int kRounds = 12;
constexpr int kOtherFiles = 3000;
const char* const kUsersNotes = "the user's own notes\r\n";

std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The directory also holds a few thousand other files, so that each
// listing takes a while. Round after round one console opens the scan's
// pick list while the other opens Load M's file menu, at the same moment,
// and both leave with Esc. Neither ever reads the other's listing, finds
// its own gone, or is refused it, and the user's DIRFILE stays as it was.
TEST(SharedDirectory, TwoConsolesListingAtOnceNeverMeetInTheScratchFile) {
  VoradSession::Options options;
  options.args = {"--com1=sim", "--no-mouse"};
  VoradSession scan(options);
  const std::filesystem::path dir = scan.directory();
  {
    std::ofstream(dir / "DIRFILE", std::ios::binary) << kUsersNotes;
  }
  for (int i = 0; i < kOtherFiles; ++i) std::ofstream(dir / ("logbook entry " + std::to_string(i) + ".txt"));
  const std::set<std::string> before = Names(dir);
  options.directory = dir;
  VoradSession load(options);
  ToMainMenu(scan);
  ToMainMenu(load);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scan.Type("s");
    load.Type("]");
    ASSERT_TRUE(scan.WaitForText("Scanning")) << scan.ScreenText();
    ASSERT_TRUE(load.WaitForText("HF      .MEM")) << load.ScreenText();
    scan.Type("\x1b");
    load.Type("\x1b");
    ASSERT_TRUE(scan.WaitFor([&] { return !scan.Find("Scanning"); })) << scan.ScreenText();
    ASSERT_TRUE(load.WaitFor([&] { return !load.Find("HF      .MEM"); })) << load.ScreenText();
    ASSERT_TRUE(scan.running());
    ASSERT_TRUE(load.running());
  }
  for (VoradSession* s : {&scan, &load}) {
    s->Type("q");
    const int status = s->WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << s->ScreenText();
    EXPECT_EQ(WEXITSTATUS(status), 0) << s->ScreenText();
  }
  std::ifstream in(dir / "DIRFILE", std::ios::binary);
  std::stringstream notes;
  notes << in.rdbuf();
  EXPECT_EQ(notes.str(), kUsersNotes);
  EXPECT_EQ(Names(dir), before);
}

// A crash signal from outside ends the program at once, without its exit
// hooks; the listing of the scan or load under way goes with the process.
TEST(SharedDirectory, ACrashDuringAScanOrALoadLeavesNoScratchFile) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const struct {
    const char* name;
    const char* key;
    const char* shown;
    int signal;
  } cases[] = {
      {"AbortInThePickList", "s", "Scanning", SIGABRT},
      {"SegvInTheFileMenu", "]", "HF      .MEM", SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoradSession::Options options;
    options.args = {"--com1=sim", "--no-mouse"};
    VoradSession s(options);
    const std::set<std::string> before = Names(s.directory());
    ToMainMenu(s);
    s.Type(c.key);
    ASSERT_TRUE(s.WaitForText(c.shown)) << s.ScreenText();
    s.Signal(c.signal);
    const int status = s.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(Names(s.directory()), before);
  }
}

}  // namespace
