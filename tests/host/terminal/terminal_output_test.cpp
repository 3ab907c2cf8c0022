// What goes to the terminal on a terminal that does not read: the sender
// never waits, and the descriptor the program shares with the shell is left
// as it was, blocking, whichever way the output gets its own non-blocking
// writes.
#include "host/terminal/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

struct Ends {
  int writer = -1, reader = -1;
};

Ends Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  fcntl(fds[0], F_SETPIPE_SZ, 4096);
  return {fds[1], fds[0]};
}

// A socket cannot be opened again through /proc: the output falls back to
// setting O_NONBLOCK for the moment of each write.
Ends Socket() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {fds[0], fds[1]};
}

TEST(TerminalOutput, NeverWaitsAndLeavesTheSharedDescriptorBlocking) {
  struct {
    const char* what;
    Ends (*make)();
    bool shared;
  } cases[] = {
      {"a pipe, opened again", Pipe, false},
      {"a socket, which cannot be", Socket, true},
  };
  std::signal(SIGPIPE, SIG_IGN);  // a write to a reader gone fails instead
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Ends ends = c.make();
    ASSERT_GE(ends.writer, 0);
    ASSERT_EQ(fcntl(ends.reader, F_SETFL, O_NONBLOCK), 0);
    const int flags = fcntl(ends.writer, F_GETFL);
    {
      host::TerminalOutput out(ends.writer);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out.shared(), c.shared);
      std::string sent;
      for (int i = 0; sent.size() < (4u << 20); ++i) sent += "line " + std::to_string(i) + "\n";
      out.Append(sent);
      EXPECT_FALSE(out.Send());  // nobody reads: it returns, with the rest waiting
      EXPECT_TRUE(out.waiting());
      EXPECT_EQ(fcntl(ends.writer, F_GETFL), flags);

      std::string got;
      char buffer[65536];
      for (int i = 0; i < 100'000 && (out.waiting() || got.size() < sent.size()); ++i) {
        const ssize_t n = read(ends.reader, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
        out.Send();
      }
      EXPECT_FALSE(out.waiting());
      EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
      EXPECT_EQ(fcntl(ends.writer, F_GETFL), flags);
      EXPECT_FALSE(out.gone());
    }
    close(ends.writer);
    // The reader's end closed, the terminal is gone: what waits is dropped.
    const Ends again = c.make();
    ASSERT_GE(again.writer, 0);
    {
      host::TerminalOutput out(again.writer);
      out.Append(std::string(1 << 20, 'x'));
      out.Send();
      close(again.reader);
      EXPECT_TRUE(out.Send());
      EXPECT_TRUE(out.gone());
      EXPECT_FALSE(out.waiting());
    }
    close(again.writer);
    close(ends.reader);
  }
}

}  // namespace
