// The fatal-error report.
#include <gtest/gtest.h>

#include <vector>

#include "pc/dos.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

using testsupport::kSecond;
using testsupport::TestMachine;
namespace keys = testsupport::keys;

// Two exit hooks note their number and the virtual time at which they ran, so a test can check
// their order, that each ran once, and that they waited for the key. Hooks added by a test are
// registered later and therefore run before these two.
class FatalErrorTest : public ::testing::Test {
 protected:
  FatalErrorTest() {
    dos().AddExitHook([this] { hook_runs.push_back({1, tm.host().Now()}); });
    dos().AddExitHook([this] { hook_runs.push_back({2, tm.host().Now()}); });
  }
  pc::Dos& dos() { return tm.machine().dos(); }

  struct HookRun {
    int hook;
    int64_t time;
    // Lets whole vectors of runs be compared in one check.
    bool operator==(const HookRun&) const = default;
  };
  TestMachine tm;
  std::vector<HookRun> hook_runs;
};

// The report breaks the line, prints its two lines and leaves the cursor after the 31 characters
// of the prompt, in column 32. F2 at three seconds ends the wait, and the hooks record that same
// time.
TEST_F(FatalErrorTest, ReportsWaitsForOneKeyAndEnds) {
  dos().WriteText("Some text");
  tm.KeyAt(3 * kSecond, keys::F(2));     // the key that answers, both halves
  tm.KeyAt(4 * kSecond, keys::Char('n'));
  const auto result = tm.Run([&] { dos().FatalError("File not found", "LoadHelp FTHELP.TXT"); });

  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, pc::Dos::kFatalExitStatus);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(tm.Row(1).substr(0, 10), "Some text ");  // a new line, not over the text
  EXPECT_EQ(tm.Row(2).substr(0, 38), "File not found in LoadHelp FTHELP.TXT ");
  EXPECT_EQ(tm.Row(3).substr(0, 32), "Hit any key to return to system ");
  EXPECT_EQ(tm.CursorRow(), 3);
  EXPECT_EQ(tm.CursorColumn(), 32);
  // The hooks run after the key, last registered first.
  EXPECT_EQ(hook_runs, (std::vector<HookRun>{{2, 3 * kSecond}, {1, 3 * kSecond}}));
  // Exactly one key went: the extended key's scan code with it.
  while (tm.host().Now() < 4 * kSecond) tm.machine().Idle();
  // Had the scan code of F2 been left behind, it would be read here ahead of the "n".
  EXPECT_EQ(pc::PollKey(tm.machine()), "n");
}

// The key is pressed before the report starts, so there is nothing to wait for and the clock stays
// at 0.
TEST_F(FatalErrorTest, AKeyTypedAheadAnswersIt) {
  tm.machine().keyboard().Press(keys::Char('y'));
  tm.machine().Sync();
  const auto result = tm.Run([&] { dos().FatalError("Input past end of file", "X"); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(tm.host().Now(), 0);
  EXPECT_EQ(hook_runs.size(), 2u);
}

// The failing hook was added last, so it runs first and starts a second report during the exit.
// That report takes the key at two seconds, and the exit then goes on with the remaining hooks
// without repeating the failed one. The first report fills rows 2 and 3, which puts the second on
// row 4.
TEST_F(FatalErrorTest, AHookFailingInTurnStillLetsTheOthersRunOnce) {
  dos().AddExitHook([this] { dos().FatalError("Illegal function call", "Release"); });
  tm.KeyAt(kSecond, keys::Char('a'));
  tm.KeyAt(2 * kSecond, keys::Char('b'));
  const auto result = tm.Run([&] { dos().FatalError("Out of memory", "Open"); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, pc::Dos::kFatalExitStatus);
  // The others still ran, once each, after the second report's key.
  EXPECT_EQ(hook_runs, (std::vector<HookRun>{{2, 2 * kSecond}, {1, 2 * kSecond}}));
  EXPECT_NE(tm.Row(4).find("Illegal function call in Release"), std::string::npos);
}

TEST_F(FatalErrorTest, ScrollsAtTheFootOfTheScreen) {
  // Rows count from 0 here, so 24 is the bottom row, which tm.Row calls 25. The line break before
  // the message scrolls once and the one before the prompt again, leaving the message on row 24.
  tm.machine().video().SetCursorPosition(0, 24, 10);
  tm.KeyAt(kSecond, keys::Enter());
  tm.Run([&] { dos().FatalError("Path not found", "Scan"); });
  EXPECT_EQ(tm.Row(24).substr(0, 22), "Path not found in Scan");
  EXPECT_EQ(tm.Row(25).substr(0, 31), "Hit any key to return to system");
}

}  // namespace
