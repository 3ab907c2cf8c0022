// What vorad leaves behind on the terminal it gives back: nothing for the
// shell to read as a command, and on standard error a word on what went
// wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/vorad_session.h"
#include "support/temp_dir.h"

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

// `cmake --install` of this build into `prefix`; its exit status.
int InstallInto(const std::filesystem::path& prefix) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    execl(VORAD_CMAKE, VORAD_CMAKE, "--install", VORAD_BUILD_DIR, "--prefix", prefix.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Installed under a prefix of the operator's own: the note after a start
// without the help file, and the manual page, name the examples under that
// prefix, where the install put them.
TEST(TerminalExit, AnInstallNamesTheExamplesUnderItsOwnPrefix) {
  const testsupport::TempDir temp("vorad-prefix");
  ASSERT_FALSE(temp.path().empty());
  const std::filesystem::path prefix = temp.path();
  ASSERT_EQ(InstallInto(prefix), 0);
  const std::filesystem::path examples = prefix / "share/vorad/examples";
  ASSERT_TRUE(std::filesystem::exists(examples / "FTHELP.TXT"));

  {
    VoradSession::Options o;
    o.program = prefix / "bin/vorad";
    o.args = {"--com1=sim"};
    o.examples = false;
    VoradSession s(o);
    ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.ScreenText();
    s.Type("x");
    s.WaitExit();
    EXPECT_NE(s.output().find("; the example files are in " + examples.string() + "\r\n"), std::string::npos)
        << s.output();
  }

  std::ifstream page(prefix / "share/man/man1/vorad.1");
  std::stringstream text;
  text << page.rdbuf();
  EXPECT_NE(text.str().find(".ds Ex " + examples.string() + "\n"), std::string::npos);
  EXPECT_EQ(text.str().find("PREFIX/"), std::string::npos) << "a path left unnamed";
  EXPECT_EQ(text.str().find("/usr/share/vorad"), std::string::npos);
}

}  // namespace
