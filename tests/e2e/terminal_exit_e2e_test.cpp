// What vorad leaves behind on the terminal it gives back: nothing for the
// shell to read as a command, and on standard error a word on what went
// wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "e2e/vorad_session.h"

namespace {

using e2e::VoradSession;
using namespace std::chrono_literals;

// A terminal that answers the start-up queries late (over ssh, say), and a
// program that ends at once with the no-port message: the answers are read
// before the terminal is given back, not left for the shell. Neither does
// a flags answer read then switch the keyboard protocol on.
TEST(TerminalExit, LateQueryAnswersAreNotLeftForTheShell) {
  for (const bool kitty : {false, true}) {
    SCOPED_TRACE(kitty ? "kitty terminal" : "plain terminal");
    VoradSession::Options o;
    o.args = {"--com1=/nonexistent/tty"};
    o.kitty = kitty;
    o.answer_delay = 150ms;
    o.keep_terminal = true;
    VoradSession s(o);
    const int status = s.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(s.Find("Error: No Comm Port found")) << s.ScreenText();
    EXPECT_EQ(s.LeftUnread(), "");
    EXPECT_EQ(s.output().find("\x1b[>25u"), std::string::npos);
  }
}

// Started where there is no help file: the fatal report on the screen as
// ever, and after it, on standard error, the file, the directory it was
// looked for in and a directory the example files can be copied from.
TEST(TerminalExit, MissingHelpFileIsExplainedAfterTheFatalReport) {
  VoradSession::Options o;
  o.args = {"--com1=sim"};
  o.examples = false;
  VoradSession s(o);
  ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.ScreenText();
  const auto report = s.Find("File not found in LoadHelp FTHELP.TXT");
  ASSERT_TRUE(report) << s.ScreenText();
  EXPECT_EQ(s.RowText(report->first + 1), "Hit any key to return to system");
  s.Type("x");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);

  const std::string note =
      "vorad: the help file FTHELP.TXT is not in " + std::filesystem::canonical(s.directory()).string() + "; ";
  const size_t at = s.output().find(note);
  ASSERT_NE(at, std::string::npos) << s.output();
  const std::string lead = "the example files are in ";
  const std::string rest = s.output().substr(at + note.size());
  ASSERT_EQ(rest.rfind(lead, 0), 0u) << rest;
  const std::string examples = rest.substr(lead.size(), rest.find_first_of("\r\n") - lead.size());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(examples) / "FTHELP.TXT")) << examples;
}

}  // namespace
