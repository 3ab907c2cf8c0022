// The server on real loopback sockets, pumped from the test's own thread
// as the host's wait pumps it: well-behaved and badly-behaved clients, and
// Hamlib's own rigctl as a client. Every wait is for a condition, with a
// generous deadline.
#include "host/rigctld/rigctld_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/rigctld/rigctld_model_rig.h"
#include "host/vorad/options.h"

namespace host {
namespace {

constexpr int64_t kDeadlineNs = 20'000'000'000;

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

class RigctldServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = RigctldServer::Listen("127.0.0.1:0", rig_, &error);
    ASSERT_TRUE(server_) << error;
    ASSERT_GT(server_->port(), 0);
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  // One turn of the host's wait, at most `wait_ms` asleep.
  void Turn(int wait_ms = 5) {
    std::vector<pollfd> fds;
    server_->AppendPollFds(fds);
    const int timeout = server_->NextDeadline() == pc::kNever ? wait_ms : 0;
    ::poll(fds.data(), fds.size(), timeout);
    server_->OnPoll(fds.data(), fds.size(), MonotonicNs());
    if (run_rig_) rig_.RunAll();
  }
  bool PumpUntil(const std::function<bool()>& done) {
    const int64_t deadline = MonotonicNs() + kDeadlineNs;
    while (!done()) {
      if (MonotonicNs() > deadline) return false;
      Turn();
    }
    return true;
  }

  // Connects without waiting: the server accepts in its turns.
  int Connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
    fds_.push_back(fd);
    return fd;
  }
  bool Connected(int fd) {
    return PumpUntil([&] {
      pollfd p{fd, POLLOUT, 0};
      return ::poll(&p, 1, 0) == 1;
    });
  }
  // Sends what the socket takes now; the count.
  size_t Send(int fd, const std::string& bytes) {
    Connected(fd);
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  // Reads into `got` until it ends with `suffix` or the peer closes.
  bool ReadUntil(int fd, std::string& got, const std::string& suffix, bool* closed = nullptr) {
    return PumpUntil([&] {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      if (n == 0 && closed) *closed = true;
      return (n == 0) || got.ends_with(suffix);
    });
  }
  std::string Ask(int fd, const std::string& line, const std::string& suffix) {
    EXPECT_EQ(Send(fd, line), line.size());
    std::string got;
    EXPECT_TRUE(ReadUntil(fd, got, suffix)) << line << " got " << got;
    return got;
  }
  bool Closed(int fd) {
    return PumpUntil([&] {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    });
  }

  // Runs a program and pumps the server until it ends; its standard output.
  std::string RunProgram(std::vector<std::string> args, int* status) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    bool ended = false;
    EXPECT_TRUE(PumpUntil([&] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
      if (!ended && ::waitpid(pid, status, WNOHANG) == pid) ended = true;
      return ended && n == 0;
    })) << "the program did not end";
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, status, 0);
    }
    ::close(out[0]);
    return text;
  }

  testsupport::ModelRig rig_;
  bool run_rig_ = true;  // carry the requests out at every turn
  std::unique_ptr<RigctldServer> server_;
  std::vector<int> fds_;
};

bool HaveRigctl() { return ::system("rigctl --version >/dev/null 2>&1") == 0; }

TEST_F(RigctldServerTest, HamlibsRigctlSetsAndReadsBack) {
  if (!HaveRigctl()) GTEST_SKIP() << "Hamlib's rigctl is not installed";
  const std::string at = "127.0.0.1:" + std::to_string(server_->port());
  int status = -1;
  const std::string out = RunProgram({"rigctl", "-m", "2", "-r", at, "F", "14074000", "f", "V", "VFOB", "v",
                                      "S", "1", "VFOB", "s", "U", "LOCK", "1", "u", "LOCK", "G", "BAND_UP"},
                                     &status);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // rigctl answers the split from what it set: with VFO B active it put
  // the rig back on A to set the split, then on B again.
  EXPECT_EQ(out, "14074000\nVFOB\n1\nVFOB\n1\n");
  const rigsim::RigState& s = rig_.TrackedState();
  EXPECT_EQ(s.vfo[0], 1'407'400u);
  EXPECT_EQ(s.vfo[1], 1'450'000u);
  EXPECT_EQ(s.active, rigsim::Vfo::B);
  EXPECT_TRUE(s.split);
  EXPECT_TRUE(s.lock);
  // What the rig does now: receive on B, transmit on A.
  const int fd = Connect();
  EXPECT_EQ(Ask(fd, "s\n", "VFOA\n"), "1\nVFOA\n");

  // What the rig cannot do is refused, not pretended.
  const std::string refused = RunProgram({"rigctl", "-m", "2", "-r", at, "T", "1"}, &status);
  EXPECT_NE(refused.find("Feature not available"), std::string::npos) << refused;
  EXPECT_EQ(rig_.TrackedState(), s);
}

TEST_F(RigctldServerTest, BadClientsCostOnlyTheirOwnConnection) {
  const int good = Connect();
  EXPECT_EQ(Ask(good, "f\n", "\n"), "7000000\n");

  // Garbage is answered with an error, and the line after it works.
  const int garbage = Connect();
  EXPECT_EQ(Ask(garbage, "\x01\xff\x7f zap\nv\n", "VFOA\n"), "RPRT -4\nVFOA\n");

  // A megabyte without a line end: one error, then the next line works.
  const int big = Connect();
  const std::string mb(1 << 20, 'x');
  size_t sent = 0;
  ASSERT_TRUE(PumpUntil([&] {
    sent += Send(big, mb.substr(sent, 65536));
    return sent == mb.size();
  }));
  EXPECT_EQ(Ask(big, "\nf\n", "7000000\n"), "RPRT -1\n7000000\n");

  // A client that never reads: once its answers fill the queue it is asked
  // nothing more, and when it has taken none of them for a while it is
  // dropped.
  server_->set_unread_limit(300'000'000);
  const int deaf = Connect();
  ASSERT_TRUE(PumpUntil([&] { return server_->clients() == 4; }));
  const std::string dumps = "\\dump_state \\dump_state \\dump_state\n";
  EXPECT_TRUE(PumpUntil([&] {
    Send(deaf, dumps);
    return server_->clients() == 3;
  }));
  auto notes = server_->ExitNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("did not read its answers"), std::string::npos) << notes[0];

  // A client that goes away with a request waiting: the request is still
  // carried out, then the connection is closed.
  run_rig_ = false;
  const int gone = Connect();
  Send(gone, "F 14100000\n");
  ASSERT_TRUE(PumpUntil([&] { return rig_.waiting() == 1; }));
  fds_.erase(std::find(fds_.begin(), fds_.end(), gone));
  ::close(gone);
  for (int i = 0; i < 3; ++i) Turn(0);
  EXPECT_EQ(server_->clients(), 4u);
  run_rig_ = true;
  ASSERT_TRUE(PumpUntil([&] { return server_->clients() == 3; }));
  EXPECT_TRUE(rig_.cancelled.empty());
  EXPECT_EQ(rig_.TrackedState().vfo[0], 1'410'000u);

  // A hundred connections at once with room for sixteen: sixteen are
  // served, the rest closed.
  constexpr size_t kLimit = 16;
  server_->set_client_limit(kLimit);
  std::vector<int> many;
  for (int i = 0; i < 100; ++i) {
    many.push_back(Connect());
    Turn(0);
  }
  std::vector<bool> closed(many.size(), false);
  std::vector<std::string> said(many.size());
  size_t closed_count = 0;
  ASSERT_TRUE(PumpUntil([&] {
    for (size_t i = 0; i < many.size(); ++i) {
      if (closed[i]) continue;
      char buf[64];
      const ssize_t n = ::recv(many[i], buf, sizeof buf, 0);
      if (n > 0) said[i].append(buf, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
        closed[i] = true;
        ++closed_count;
      }
    }
    return closed_count == many.size() - (kLimit - 3);
  })) << closed_count << " closed, " << server_->clients() << " clients, " << server_->ExitNotes().back();
  // Each was told why, in the protocol's words, before the close.
  for (size_t i = 0; i < many.size(); ++i) {
    if (closed[i]) {
      EXPECT_EQ(said[i], "RPRT -14\n") << i;
    }
  }
  EXPECT_EQ(server_->clients(), kLimit);
  EXPECT_NE(server_->ExitNotes().back().find("87 connections refused"), std::string::npos)
      << server_->ExitNotes().back();

  // Through it all the first client is answered as ever.
  EXPECT_EQ(Ask(good, "F 14074000 f\n", "14074000\n"), "RPRT 0\n14074000\n");
}

// As many clients as the descriptors allow: 300 at once, all served, each
// answered.
TEST_F(RigctldServerTest, ServesHundredsOfClientsAtOnce) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1024) GTEST_SKIP() << "RLIMIT_NOFILE below 1024";
  EXPECT_GE(server_->client_limit(), RigctldServer::kMinClients);
  std::vector<int> many;
  for (int i = 0; i < 300; ++i) many.push_back(Connect());
  ASSERT_TRUE(PumpUntil([&] { return server_->clients() == many.size(); })) << server_->clients();
  for (int fd : many) EXPECT_EQ(Ask(fd, "f\n", "\n"), "7000000\n");
  EXPECT_TRUE(server_->ExitNotes().empty());
}

// The server's own socket for the client connected from `client_fd`: the
// descriptor in this process whose peer is that client's address.
int ServerSideOf(int client_fd) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(client_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return -1;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    if (fd != client_fd && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == local.sin_port)
      return fd;
  }
  return -1;
}

// A client leaves and the next is accepted in the same turn, on the socket
// number the first had: the server's watch on the old socket is gone
// before the number comes back, and the new client is served.
TEST_F(RigctldServerTest, ASocketNumberTakenAgainInOneTurnIsServed) {
  const int first = Connect();
  EXPECT_EQ(Ask(first, "f\n", "\n"), "7000000\n");
  const int number = ServerSideOf(first);
  ASSERT_GE(number, 0);
  const int next = Connect();
  // Connected, not yet accepted: the server has not turned since.
  pollfd p{next, POLLOUT, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  ::shutdown(first, SHUT_WR);
  Turn();
  ASSERT_EQ(server_->clients(), 1u);  // the first gone and the next taken in one turn
  ASSERT_EQ(ServerSideOf(next), number);
  EXPECT_EQ(Ask(next, "f\n", "\n"), "7000000\n");
  EXPECT_TRUE(server_->ExitNotes().empty());
}

// accept() out of descriptors: the listening socket is left alone for a
// second, not polled again at once, and the connection is taken after.
TEST_F(RigctldServerTest, RunningOutOfDescriptorsRestsTheListeningSocket) {
  const int waiting = Connect();
  // The lowest free descriptor becomes the limit: nothing more can open.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool rested = PumpUntil([&] { return !server_->accepting(); });
  std::vector<pollfd> fds;
  server_->AppendPollFds(fds);
  const int64_t now = MonotonicNs();
  const int64_t next = server_->NextDeadline();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(rested);
  ASSERT_FALSE(fds.empty());
  EXPECT_LT(fds.front().fd, 0);  // not watched
  EXPECT_GT(next, now + RigctldServer::kAcceptPause / 2);
  EXPECT_LE(next, now + RigctldServer::kAcceptPause);
  EXPECT_EQ(server_->clients(), 0u);
  // Taken once the second is over.
  ASSERT_TRUE(PumpUntil([&] { return server_->clients() == 1; }));
  EXPECT_TRUE(server_->accepting());
  EXPECT_EQ(Ask(waiting, "f\n", "\n"), "7000000\n");
  const auto notes = server_->ExitNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("Too many open files"), std::string::npos) << notes[0];
}

TEST_F(RigctldServerTest, InputWaitsWhileARequestIsInFlight) {
  const int fd = Connect();
  run_rig_ = false;
  Send(fd, "U LOCK 1\nu LOCK\n");
  ASSERT_TRUE(PumpUntil([&] { return rig_.waiting() == 1; }));
  for (int i = 0; i < 3; ++i) Turn(0);
  char c;
  EXPECT_LT(::recv(fd, &c, 1, 0), 0);  // nothing answered yet, not even the u
  EXPECT_EQ(server_->NextDeadline(), pc::kNever);  // and no spinning meanwhile
  run_rig_ = true;
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, got, "1\n"));
  EXPECT_EQ(got, "RPRT 0\n1\n");
  // q is answered, then the connection closes.
  EXPECT_EQ(Ask(fd, "q\n", "RPRT 0\n"), "RPRT 0\n");
  EXPECT_TRUE(Closed(fd));
}

// Lines and connections as Hamlib's own server takes them.
TEST_F(RigctldServerTest, LineEndsHalfClosesAndLongAnswers) {
  // CR alone ends a line, and CR LF one line.
  const int cr = Connect();
  EXPECT_EQ(Ask(cr, "f\rv\r", "VFOA\n"), "7000000\nVFOA\n");
  EXPECT_EQ(Ask(cr, "f\r\nv\r\n", "VFOA\n"), "7000000\nVFOA\n");

  // What a client sends before it shuts down its side is carried out and
  // answered, a last line without its line end too; then it is closed.
  const int half = Connect();
  Send(half, "F 14074000\nf");
  ::shutdown(half, SHUT_WR);
  std::string got;
  bool closed = false;
  EXPECT_TRUE(ReadUntil(half, got, "never", &closed));
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "RPRT 0\n14074000\n");

  // One that closes at once still has its set carried out.
  const int gone = Connect();
  Send(gone, "U LOCK 1\n");
  fds_.erase(std::find(fds_.begin(), fds_.end(), gone));
  ::close(gone);
  EXPECT_TRUE(PumpUntil([&] { return rig_.TrackedState().lock && server_->clients() == 1; }));

  // A client that reads promptly is not dropped when one line asks for far
  // more answers than the queue holds.
  std::string line;
  for (int i = 0; i < 85; ++i) line += "\\dump_state ";
  const int big = Connect();
  Send(big, line + "\n");
  std::string dumps;
  ASSERT_TRUE(PumpUntil([&] {
    char buf[65536];
    const ssize_t n = ::recv(big, buf, sizeof buf, 0);
    if (n > 0) dumps.append(buf, static_cast<size_t>(n));
    size_t done = 0;
    for (size_t at = dumps.find("\ndone\n"); at != std::string::npos; at = dumps.find("\ndone\n", at + 1)) ++done;
    return done == 85 || n == 0;
  }));
  EXPECT_GT(dumps.size(), RigctldServer::kMaxOutput);
  EXPECT_EQ(Ask(big, "f\n", "\n"), "14074000\n");
  EXPECT_TRUE(server_->ExitNotes().empty());
}

// A selection is held a while, then goes out; the host's wait is told when.
TEST_F(RigctldServerTest, AHeldSelectionGoesOutWhenItsHoldEnds) {
  const int fd = Connect();
  EXPECT_EQ(Ask(fd, "V VFOB\n", "\n"), "RPRT 0\n");
  EXPECT_TRUE(rig_.blocks.empty());
  EXPECT_NE(server_->NextDeadline(), pc::kNever);
  ASSERT_TRUE(PumpUntil([&] { return !rig_.blocks.empty(); }));
  EXPECT_EQ(rig_.blocks, (std::vector<RigBlock>{{0, 0, 0, 0, 0x05}}));
  EXPECT_EQ(server_->NextDeadline(), pc::kNever);
}

TEST(RigctldAddress, Specs) {
  struct {
    const char* listen_text;
    const char* host;  // nullptr: refused
    const char* port;
  } cases[] = {
      {"", "127.0.0.1", "4532"},       {"4533", "127.0.0.1", "4533"},    {"0.0.0.0:4532", "0.0.0.0", "4532"},
      {"[::1]:4532", "::1", "4532"},   {"localhost:5000", "localhost", "5000"},
      {"::1:4532", nullptr, nullptr},  {":4532", nullptr, nullptr},      {"host:", nullptr, nullptr},
      {"4532x", nullptr, nullptr},     {"70000", nullptr, nullptr},      {"[::1]4532", nullptr, nullptr},
      // Port 0, however written, is any free port; leading zeros change nothing.
      {"0", "127.0.0.1", "0"},         {"00", "127.0.0.1", "0"},         {"127.0.0.1:0000", "127.0.0.1", "0"},
      {"04532", "127.0.0.1", "4532"},  {"[::]:000065535", "::", "65535"}, {"065536", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto a = ParseListenAddress(c.listen_text, &error);
    ASSERT_EQ(a.has_value(), c.host != nullptr) << c.listen_text;
    if (!a) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(a->host, c.host) << c.listen_text;
    EXPECT_EQ(a->port, c.port) << c.listen_text;
  }
}

TEST(RigctldAddress, ListensOnIpv6AndReportsABusyPort) {
  testsupport::ModelRig rig;
  std::string error;
  auto v6 = RigctldServer::Listen("[::1]:0", rig, &error);
  if (v6) {
    EXPECT_EQ(v6->address().rfind("[::1]:", 0), 0u) << v6->address();
  }
  // Every address of IPv6 takes IPv4 too, where the system allows.
  auto any = RigctldServer::Listen("[::]:00", rig, &error);
  if (any) {
    ASSERT_GT(any->port(), 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(any->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ::close(fd);
  }
  auto first = RigctldServer::Listen("127.0.0.1:0", rig, &error);
  ASSERT_TRUE(first) << error;
  auto second = RigctldServer::Listen(first->address(), rig, &error);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

TEST(RigctldOption, OffUnlessAskedAndTheValueOnlyAfterEquals) {
  EXPECT_FALSE(ParseOptions({}).options.rigctld);
  const auto plain = ParseOptions({"--rigctld", "/COM2"});
  ASSERT_FALSE(plain.exit_status);
  EXPECT_EQ(plain.options.rigctld, "");
  EXPECT_EQ(plain.options.command_tail, "/COM2");
  EXPECT_EQ(ParseOptions({"--rigctld=4533"}).options.rigctld, "4533");
  EXPECT_EQ(ParseOptions({"--rigctld=[::1]:4532"}).options.rigctld, "[::1]:4532");
  // Port 0 in any spelling: any free port.
  for (const char* any : {"--rigctld=0", "--rigctld=00", "--rigctld=127.0.0.1:0000"})
    EXPECT_FALSE(ParseOptions({any}).exit_status) << any;
  for (const char* bad : {"--rigctld=", "--rigctld=host:port", "--rigctld=1.2.3.4"}) {
    const auto p = ParseOptions({bad});
    ASSERT_TRUE(p.exit_status) << bad;
    EXPECT_EQ(*p.exit_status, 2) << bad;
  }
  EXPECT_NE(ParseOptions({"--help"}).out.find("--rigctld"), std::string::npos);

  // Hamlib's VFO mode: a server of its own kind.
  const auto vfo = ParseOptions({"--rigctld-vfo"});
  ASSERT_FALSE(vfo.exit_status);
  EXPECT_TRUE(vfo.options.rigctld_vfo);
  EXPECT_EQ(vfo.options.rigctld, "");
  EXPECT_EQ(ParseOptions({"--rigctld=4533", "--rigctld-vfo"}).options.rigctld, "4533");
  EXPECT_EQ(ParseOptions({"--rigctld-vfo=1"}).exit_status, 2);
}

TEST(RigOption, StatesTheSwitches) {
  using rigsim::Mode;
  using rigsim::Vfo;
  const auto p = ParseOptions({"--rig=vfo-b,memory-mode,channel-3,split-on,lock-off,clar-on"});
  ASSERT_FALSE(p.exit_status) << p.err;
  rigsim::SwitchStatement want;
  want.active = Vfo::B;
  want.mode = Mode::Memory;
  want.channel = 3;
  want.split = true;
  want.lock = false;
  want.clarifier = true;
  EXPECT_EQ(p.options.rig_switches, want);
  // Each part only as said; the value may follow as the next argument.
  const auto some = ParseOptions({"--rig", "vfo-a", "/COM2"});
  ASSERT_FALSE(some.exit_status) << some.err;
  EXPECT_EQ(some.options.rig_switches.active, Vfo::A);
  EXPECT_FALSE(some.options.rig_switches.mode);
  EXPECT_FALSE(some.options.rig_switches.lock);
  EXPECT_EQ(some.options.command_tail, "/COM2");
  EXPECT_EQ(ParseOptions({}).options.rig_switches, rigsim::SwitchStatement{});
  EXPECT_EQ(ParseOptions({"--rig=vfo-a,vfo-a"}).options.rig_switches.active, Vfo::A);  // said twice alike
  for (const char* bad : {"--rig=", "--rig=vfo-a,vfo-b", "--rig=fast", "--rig=channel-10", "--rig=vfo-a,",
                          "--rig=split", "--rig=VFO-A"}) {
    const auto b = ParseOptions({bad});
    ASSERT_TRUE(b.exit_status) << bad;
    EXPECT_EQ(*b.exit_status, 2) << bad;
    EXPECT_NE(b.err.find("--rig"), std::string::npos) << b.err;
  }
  EXPECT_NE(ParseOptions({"--help"}).out.find("--rig=STATE"), std::string::npos);
}

}  // namespace
}  // namespace host
