// What vorad leaves behind on the terminal it gives back: nothing for the
// shell to read as a command, and on standard error a word on what went
// wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

}  // namespace
