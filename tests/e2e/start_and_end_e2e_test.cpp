// How vorad starts where it cannot run, and what it leaves on the shell
// when it ends: a refused start touches nothing (an earlier trace stays
// whole, the terminal's file gets no screen codes), a signal leaves the
// shell as clean as Quit does unless the last screen carries a report, a
// help file that cannot be used is explained after exit, and the key test
// names each key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/vorad_session.h"
#include "support/temp_dir.h"

namespace {

using e2e::VoradSession;
using namespace std::chrono_literals;

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory of a test's own, gone after it.
class ScratchDirectory : public testsupport::TempDir {
 public:
  ScratchDirectory() : TempDir("vorad-start") {}
};

enum class Stream { Pty, DevNull, File };

struct Ended {
  int status = -1;
  std::string err;  // standard error
};

// Runs vorad in `dir` with standard input and output as given (standard
// error to a file), until it ends or the bound passes (then it is killed).
Ended RunWith(const std::filesystem::path& dir, const std::vector<std::string>& args, Stream in, Stream out) {
  Ended ended;
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return ended;
  const std::filesystem::path out_file = dir / "out.txt", err_file = dir / "err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    auto open_for = [&](Stream s, bool write) {
      switch (s) {
        case Stream::Pty: return slave;
        case Stream::DevNull: return open("/dev/null", write ? O_WRONLY : O_RDONLY);
        case Stream::File: return open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      return -1;
    };
    const int in_fd = open_for(in, false), out_fd = open_for(out, true);
    const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    setenv("TERM", "xterm-256color", 1);
    // Its own place to remember rigs in, never the user's.
    const std::string state = (dir / "state").string();
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(VORAD_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VORAD_BINARY, argv.data());
    _exit(127);
  }
  close(slave);
  const auto bound = std::chrono::steady_clock::now() + e2e::kDefaultWait;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= bound) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    // Keep the pty drained, should vorad write to it.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buffer[4096];
      if (read(master, buffer, sizeof buffer) < 0) {
      }
    }
  }
  close(master);
  ended.status = status;
  ended.err = ReadWhole(err_file);
  return ended;
}

// A start refused for want of a terminal: the same message style and
// status for standard input and for standard output, nothing written where
// the screen would have gone, and an earlier trace left as it was.
TEST(Start, WithoutATerminalIsRefusedAndTouchesNothing) {
  struct Case {
    const char* name;
    Stream in, out;
    const char* message;
  } cases[] = {
      {"input from /dev/null", Stream::DevNull, Stream::Pty, "vorad: standard input is not a terminal\n"},
      {"output to a file", Stream::Pty, Stream::File, "vorad: standard output is not a terminal\n"},
      {"neither", Stream::DevNull, Stream::File, "vorad: standard input is not a terminal\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string earlier = "an earlier trace\n";
    std::ofstream(dir.path() / "old.trace") << earlier;
    const Ended e = RunWith(dir.path(), {"--com1=sim", "--trace=old.trace"}, c.in, c.out);
    ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
    EXPECT_EQ(WEXITSTATUS(e.status), 1);
    EXPECT_EQ(e.err, c.message);
    EXPECT_EQ(ReadWhole(dir.path() / "old.trace"), earlier);
    if (c.out == Stream::File) {
      EXPECT_EQ(ReadWhole(dir.path() / "out.txt"), "");
    }
  }
}

// A start that fails after the trace was opened (here the rigctld server,
// whose address another program holds) leaves an earlier trace whole too.
TEST(Start, AServerThatCannotListenLeavesAnEarlierTraceWhole) {
  ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string held = "--rigctld=127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string earlier = "an earlier trace\n";
  std::ofstream(dir.path() / "old.trace") << earlier;
  const Ended e = RunWith(dir.path(), {"--com1=sim", "--trace=old.trace", held}, Stream::Pty, Stream::Pty);
  close(holder);
  ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 1);
  EXPECT_NE(e.err.find("vorad: --rigctld: "), std::string::npos) << e.err;
  EXPECT_EQ(ReadWhole(dir.path() / "old.trace"), earlier);
}

// What follows the terminal's return to its normal screen.
std::string AfterTheEnd(const VoradSession& s) {
  const std::string& out = s.output();
  const size_t left = out.rfind("\x1b[?1049l");
  return left == std::string::npos ? "(still on the alternate screen)" : out.substr(left);
}

// A signal ends the console as Quit does, leaving the shell clean; only a
// last screen that carries a report the operator must read is printed.
TEST(End, ASignalLeavesTheLastScreenOnlyWhereItCarriesAReport) {
  struct Case {
    const char* name;
    bool report;  // started without the help file: the fatal report waits
    int signal;
  } cases[] = {
      {"SIGTERM in the main menu", false, SIGTERM},
      {"SIGHUP in the main menu", false, SIGHUP},
      {"SIGTERM at the fatal report", true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoradSession::Options o;
    o.args = {"--com1=sim"};
    o.examples = !c.report;
    VoradSession s(o);
    if (c.report) {
      ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.ScreenText();
    } else {
      ASSERT_TRUE(s.WaitForText("Page Dn to continue")) << s.ScreenText();
      s.Type("\x1b[6~");
      ASSERT_TRUE(s.WaitForText("Q - Quit")) << s.ScreenText();
    }
    s.Signal(c.signal);
    const int status = s.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string after = AfterTheEnd(s);
    if (c.report) {
      EXPECT_NE(after.find("File not found in LoadHelp FTHELP.TXT"), std::string::npos) << after;
    } else {
      EXPECT_EQ(after.find("Quit"), std::string::npos) << after;
      EXPECT_EQ(after.find("\xc2\xa5"), std::string::npos) << "the screen's fill was printed";
    }
  }
}

// An empty help file stops the start with the report, as a missing one
// does, and after it the same kind of word on where the examples are.
TEST(End, AnEmptyHelpFileIsExplainedAfterTheFatalReport) {
  ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() / "FTHELP.TXT").close();
  VoradSession::Options o;
  o.args = {"--com1=sim"};
  o.directory = dir.path();
  VoradSession s(o);
  ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.ScreenText();
  EXPECT_TRUE(s.Find("Input past end of file in LoadHelp FTHELP.TXT")) << s.ScreenText();
  s.Type("x");
  const int status = s.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string note = "vorad: the help file FTHELP.TXT in " +
                           std::filesystem::canonical(dir.path()).string() + " is empty; the example files ";
  EXPECT_NE(s.output().find(note), std::string::npos) << AfterTheEnd(s);
}

// The key test names each key beside its codes.
TEST(KeyTest, NamesEachKey) {
  struct Case {
    const char* bytes;
    const char* line;
  } cases[] = {
      {"\x1bOP", "scan=59 char=0 F1"},
      {"\x1bx", "scan=45 char=0 Alt+X"},
      {"\x1b[A", "scan=72 char=0 Up"},
      {"\x1b[1;5H", "scan=119 char=0 Ctrl+Home"},
      {"a", "scan=30 char=97 a"},
      {"\r", "scan=28 char=13 Enter"},
  };
  VoradSession::Options o;
  o.args = {"--key-test", "--no-mouse"};
  VoradSession s(o);
  ASSERT_TRUE(s.WaitForText("Press Esc three times")) << s.ScreenText();
  int n = 0;
  for (const Case& c : cases) {
    s.Type(c.bytes);
    // Appended, not "#" + a temporary: GCC 12 warns falsely there (-Wrestrict).
    const std::string want = std::string("#").append(std::to_string(++n)) + " " + c.line;
    EXPECT_TRUE(s.WaitForText(want)) << want << "\n" << s.ScreenText();
  }
}

}  // namespace
