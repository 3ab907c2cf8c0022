#include "host/devices/net_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/uart8250.h"
#include "host/line/com_factory.h"
#include "host/line/rig_line.h"
#include "support/ser2net_server.h"
#include "host/system_text.h"
#include "support/test_machine.h"

namespace host {
namespace {

using testsupport::HaveSer2Net;
using testsupport::Ser2Net;

using Bytes = std::vector<uint8_t>;

TEST(NetAddress, Parses) {
  struct {
    const char* text;
    bool ok;
    bool rfc2217;
    const char* host;
    const char* port;
  } cases[] = {
      {"tcp:localhost:2000", true, false, "localhost", "2000"},
      {"rfc2217:10.1.2.3:7000", true, true, "10.1.2.3", "7000"},
      {"tcp:[::1]:4000", true, false, "::1", "4000"},
      {"tcp:host", false, false, "", ""},
      {"tcp::2000", false, false, "", ""},
      {"tcp:host:", false, false, "", ""},
      {"tcp:host:20x0", false, false, "", ""},
      {"tcp:host:70000", false, false, "", ""},
      {"tcp:host:99999999999999999999", false, false, "", ""},  // too long for a number
      {"/dev/ttyUSB0", false, false, "", ""},
      {"sim", false, false, "", ""},
  };
  for (const auto& c : cases) {
    const auto a = ParseNetAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->rfc2217, c.rfc2217) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}

TEST(Rfc2217, LineSettingsBecomeComPortCommands) {
  pc::LineSettings s;
  s.divisor = 24;
  s.data_bits = 8;
  s.parity = 'N';
  s.stop_bits = 2;
  const Bytes expected = {
      255, 250, 44, 1, 0, 0, 0x12, 0xC0, 255, 240,  // SET-BAUDRATE 4800
      255, 250, 44, 2, 8, 255, 240,                 // SET-DATASIZE 8
      255, 250, 44, 3, 1, 255, 240,                 // SET-PARITY NONE
      255, 250, 44, 4, 2, 255, 240,                 // SET-STOPSIZE 2
  };
  EXPECT_EQ(ComPortSettingsCommands(s), expected);
  const Bytes control = {255, 250, 44, 5, 1, 255, 240, 255, 250, 44, 5, 8, 255, 240,
                         255, 250, 44, 5, 11, 255, 240};
  EXPECT_EQ(ComPortControlCommands(true, true), control);
}

TEST(Rfc2217, TelnetReaderStripsCommandsAndKeepsData) {
  struct {
    Bytes in;
    Bytes data;
    Bytes reply;
  } cases[] = {
      {{'a', 'b'}, {'a', 'b'}, {}},
      {{255, 255, 'x'}, {255, 'x'}, {}},                              // escaped IAC
      {{255, 251, 1, 'y'}, {'y'}, {255, 254, 1}},                      // WILL ECHO refused
      {{255, 253, 24}, {}, {255, 252, 24}},                            // DO TTYPE refused
      {{255, 253, 44, 255, 251, 0}, {}, {}},                           // ours: no reply
      {{255, 250, 44, 101, 0, 0, 18, 192, 255, 240, 'z'}, {'z'}, {}},  // server answer
      {{255, 250, 44, 255, 255, 255, 240, 'q'}, {'q'}, {}},            // IAC inside SB
  };
  for (const auto& c : cases) {
    TelnetReader r;
    Bytes data, reply;
    // Feed byte by byte: commands split across reads must still decode.
    for (uint8_t b : c.in) r.Feed(&b, 1, data, reply);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(reply, c.reply);
  }
}

TEST(Rfc2217, TelnetReaderCountsWhatAFloodingPeerSends) {
  TelnetReader r;
  Bytes data, reply;
  // A subnegotiation of the longest kind taken, ended: all well.
  Bytes sub = {255, 250, 44, 101};
  sub.resize(4 + TelnetReader::kMaxSubnegotiation - 2, 'x');
  sub.insert(sub.end(), {255, 240});
  r.Feed(sub.data(), sub.size(), data, reply);
  EXPECT_FALSE(r.Overlong());
  // One that never ends.
  Bytes open = {255, 250, 44};
  open.resize(3 + TelnetReader::kMaxSubnegotiation + 1, 'y');
  r.Feed(open.data(), open.size(), data, reply);
  EXPECT_TRUE(r.Overlong());
  EXPECT_TRUE(data.empty());

  TelnetReader n;
  const Bytes offers = {255, 251, 1, 255, 253, 24, 255, 252, 3, 255, 254, 0, 255, 255};
  n.Feed(offers.data(), offers.size(), data, reply);
  EXPECT_EQ(n.negotiations(), 4u);
}

int64_t Now() { return MonotonicNow(); }

// A peer on the loopback address that the test drives itself: it accepts
// one connection at a time, reads, writes, stalls and hangs up on demand.
class LocalPeer {
 public:
  // `receive_buffer` > 0 makes the accepted sockets' window that small.
  // Not `listening`, the port is bound but refuses connections until
  // Listen().
  explicit LocalPeer(int receive_buffer = 0, bool listening = true)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0)
      ::setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && !Listen()) ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      listener_.Reset();
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  bool Listen() { return ::listen(listener_.get(), 4) == 0; }

  std::string Address(bool rfc2217 = false) const {
    return std::string(rfc2217 ? "rfc2217:" : "tcp:") + "127.0.0.1:" + std::to_string(port_);
  }
  // Takes the connection waiting (the backend's connect has completed by
  // then: the kernel finished the handshake).
  bool Accept() {
    Hangup();
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return false;
    conn_.Reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return conn_.valid();
  }
  void Hangup() { conn_.Reset(); }
  // Everything that has arrived, waiting up to `ms` for the first bytes.
  Bytes Read(int ms = 200) {
    Bytes got;
    for (;;) {
      pollfd p{conn_.get(), POLLIN, 0};
      if (::poll(&p, 1, got.empty() ? ms : 20) != 1) return got;
      uint8_t buf[65536];
      const ssize_t n = ::recv(conn_.get(), buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.insert(got.end(), buf, buf + n);
    }
  }
  bool Write(const Bytes& bytes) {
    return ::send(conn_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  int connection() const { return conn_.get(); }
  bool ok() const { return listener_.valid(); }

 private:
  UniqueFd listener_;
  UniqueFd conn_;
  int port_ = 0;
};

class NullLine : public pc::SerialLine {
 public:
  void Transmit(uint8_t, int64_t) override {}
};

// A backend and a local peer for it: connected by Connect(), the peer
// holding the connection, with a UART for the backend to hand bytes to.
struct PeerAndBackend {
  // `receive_buffer` > 0 makes the peer's window that small.
  explicit PeerAndBackend(int receive_buffer = 0, bool rfc2217 = false)
      : peer(receive_buffer), backend("COM1", ParseNetAddress(peer.Address(rfc2217)).value_or(NetAddress{})) {}
  ::testing::AssertionResult Connect() {
    if (!peer.ok()) return ::testing::AssertionFailure() << "no local peer";
    if (!backend.Connect(Now())) return ::testing::AssertionFailure() << backend.OpenError();
    if (!peer.Accept()) return ::testing::AssertionFailure() << "the peer took no connection";
    return ::testing::AssertionSuccess();
  }

  LocalPeer peer;
  NetBackend backend;
  NullLine line;
  pc::Uart8250 uart{0x3F8, 4, line};
};

// Waits, in real time, until the backend's socket is readable, then lets it
// read at `now`; false when nothing came.
bool ReadWhenReadable(NetBackend& backend, pc::Uart8250& uart, int64_t now, int ms = 2000) {
  if (backend.PollFd() < 0) return false;
  pollfd p{backend.PollFd(), POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  backend.OnReadable(uart, now);
  return true;
}

TEST(NetBackend, ErrorsAndNotesCarryNoPrefixOfTheirOwn) {
  // The caller prints "COM1 tcp:HOST:PORT: " before each; the backend must
  // not say it again.
  std::string refused_address;
  {
    LocalPeer closed;
    ASSERT_TRUE(closed.ok());
    refused_address = closed.Address();
  }
  NetBackend refused("COM1", *ParseNetAddress(refused_address));
  ASSERT_FALSE(refused.Connect(Now()));
  EXPECT_EQ(refused.OpenError(), "") << "waited for, not an error";
  ASSERT_FALSE(refused.ExitNotes().empty());
  EXPECT_EQ(refused.ExitNotes()[0].rfind("away at start, at ", 0), 0u) << refused.ExitNotes()[0];
  EXPECT_NE(refused.ExitNotes()[0].find("(" + ErrnoText(ECONNREFUSED) + ")"), std::string::npos)
      << refused.ExitNotes()[0];
  for (const std::string& note : refused.ExitNotes()) {
    EXPECT_EQ(note.find("tcp:"), std::string::npos) << note;
    EXPECT_EQ(note.find("COM1"), std::string::npos) << note;
  }

  PeerAndBackend net;
  ASSERT_TRUE(net.Connect());
  net.peer.Hangup();
  ASSERT_TRUE(ReadWhenReadable(net.backend, net.uart, Now()));
  ASSERT_FALSE(net.backend.Ready());
  ASSERT_FALSE(net.backend.ExitNotes().empty());
  EXPECT_EQ(net.backend.ExitNotes()[0].rfind("connection lost at ", 0), 0u) << net.backend.ExitNotes()[0];
  for (const std::string& note : net.backend.ExitNotes()) {
    EXPECT_EQ(note.find("tcp:"), std::string::npos) << note;
    EXPECT_EQ(note.find("COM1"), std::string::npos) << note;
  }
}

const Bytes kFrame = {0x00, 0x00, 0x42, 0x01, 0x0A, 0x0D, 0x0A};

// Writes to the backend until its socket pushes back and it sets a time to
// retry; the bytes written.
size_t StallBackend(NetBackend& backend, int64_t now) {
  // A small send buffer, so that the peer's small window fills quickly.
  const int small = 4096;
  ::setsockopt(backend.PollFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  size_t sent = 0;
  while (backend.NextDeadline() == pc::kNever && sent < 8 * 1024 * 1024) {
    backend.Transmit(static_cast<uint8_t>(sent), now);
    ++sent;
  }
  return sent;
}

// Services the backend on the virtual clock from `*t` until it is
// connected again and the peer has taken the connection.
bool Reconnect(NetBackend& backend, pc::Uart8250& uart, LocalPeer& peer, int64_t* t) {
  const int64_t give_up = *t + 30 * 1000000000LL;
  while (!backend.Ready() && *t < give_up) {
    *t = std::max<int64_t>(*t + 1000000, backend.NextDeadline());
    backend.Service(uart, *t);
    if (!backend.Ready()) ::poll(nullptr, 0, 2);  // the kernel completes the connect meanwhile
  }
  return backend.Ready() && peer.Accept();
}

// Services the backend at its deadlines from `*t`, the peer reading all
// that comes, until nothing is held and nothing is planned; false when that
// does not happen within a generous bound.
bool ServiceUntilNothingHeld(NetBackend& backend, pc::Uart8250& uart, LocalPeer& peer, int64_t* t,
                             size_t* received = nullptr) {
  for (int i = 0; i < 2000; ++i) {
    const size_t got = peer.Read(1).size();
    if (received) *received += got;
    if (backend.Backlog() == 0 && backend.NextDeadline() == pc::kNever) return true;
    *t = std::max<int64_t>(*t + 1000000, backend.NextDeadline());
    backend.Service(uart, *t);
  }
  return false;
}

TEST(NetBackend, NoRetryTimeIsLeftOnceAStallIsOver) {
  // A deadline left in the past makes the host's wait return at once, for
  // good: an idle program at full CPU.
  PeerAndBackend net(1024);
  ASSERT_TRUE(net.Connect());
  constexpr int64_t kT = 1000 * 1000000LL;

  // The peer stalls, then reads again; what the socket refused leaves with
  // the next byte written, and the next look finds nothing held.
  StallBackend(net.backend, kT);
  ASSERT_NE(net.backend.NextDeadline(), pc::kNever) << "the peer never pushed back";
  while (!net.peer.Read(50).empty()) {
  }
  net.backend.Transmit(0x55, kT + 1);
  int64_t t = kT + 1;
  EXPECT_TRUE(ServiceUntilNothingHeld(net.backend, net.uart, net.peer, &t)) << "drained by a write";

  // Stalled again, and the peer goes away meanwhile: once the backend is
  // connected again, nothing of the old backlog's retry is left either.
  StallBackend(net.backend, t + 2);
  ASSERT_NE(net.backend.NextDeadline(), pc::kNever);
  net.peer.Hangup();
  for (int i = 0; i < 100 && net.backend.Ready(); ++i) ReadWhenReadable(net.backend, net.uart, t + 3, 50);
  ASSERT_FALSE(net.backend.Ready());
  t += 3;
  ASSERT_TRUE(Reconnect(net.backend, net.uart, net.peer, &t));
  EXPECT_EQ(net.backend.NextDeadline(), pc::kNever) << "reconnected";
}

TEST(NetBackend, APortNotListeningAtStartIsWaitedForAndItsFirstConnectionCarriesOn) {
  LocalPeer peer(0, /*listening=*/false);
  ASSERT_TRUE(peer.ok());
  NetBackend net("COM1", *ParseNetAddress(peer.Address()));
  NullLine line;
  pc::Uart8250 uart{0x3F8, 4, line};
  int64_t t = 1000 * 1000000LL;
  EXPECT_FALSE(net.Connect(t));
  EXPECT_EQ(net.OpenError(), "");
  EXPECT_FALSE(net.Ready());
  EXPECT_EQ(net.ExitNotes().back(), "not connected by the end, after 0 attempts");
  // Still refused at the next attempt: waited for, a second later each.
  t = net.NextDeadline();
  net.Service(uart, t);
  for (int i = 0; i < 100 && net.NextDeadline() < t + 500 * 1000000LL; ++i) {
    ::poll(nullptr, 0, 2);
    t = std::max(t + 1000000, net.NextDeadline());
    net.Service(uart, t);
  }
  ASSERT_FALSE(net.Ready());

  ASSERT_TRUE(peer.Listen());
  ASSERT_TRUE(Reconnect(net, uart, peer, &t));
  EXPECT_EQ(net.Generation(), 1u);
  for (uint8_t b : kFrame) net.Transmit(b, t);
  EXPECT_EQ(peer.Read(), kFrame);
  net.Service(uart, t + 10 * 1000000000LL);
  const auto notes = net.ExitNotes();
  ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(notes);
  EXPECT_EQ(notes[0].rfind("away at start, at ", 0), 0u) << notes[0];
  EXPECT_EQ(notes[1].rfind("connected at ", 0), 0u) << notes[1];
  EXPECT_NE(notes[1].find(" after 2 attempts"), std::string::npos) << notes[1];
}

TEST(NetBackend, AnOutageIsTwoNotesHoweverOftenThePeerHangsUp) {
  PeerAndBackend net;
  ASSERT_TRUE(net.Connect());
  int64_t t = 1000 * 1000000LL;
  constexpr int kBriefConnections = 12;
  // The peer takes each connection and drops it at once, a dozen times...
  for (int i = 0; i <= kBriefConnections; ++i) {
    net.peer.Hangup();
    ASSERT_TRUE(ReadWhenReadable(net.backend, net.uart, t));
    ASSERT_FALSE(net.backend.Ready());
    ASSERT_TRUE(Reconnect(net.backend, net.uart, net.peer, &t)) << "connection " << i;
  }
  // ...and then keeps one.
  net.backend.Service(net.uart, t + 10 * 1000000000LL);
  const auto notes = net.backend.ExitNotes();
  ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(notes);
  EXPECT_EQ(notes[0].rfind("connection lost at ", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find("(closed by the remote end)"), std::string::npos) << notes[0];
  EXPECT_EQ(notes[1].rfind("reconnected at ", 0), 0u) << notes[1];
  EXPECT_NE(notes[1].find(" after " + std::to_string(kBriefConnections + 1) + " attempts"), std::string::npos)
      << notes[1];

  // Lost again for good: a third note, and the end says it is still out.
  net.peer.Hangup();
  ASSERT_TRUE(ReadWhenReadable(net.backend, net.uart, t + 11 * 1000000000LL));
  const auto at_end = net.backend.ExitNotes();
  ASSERT_EQ(at_end.size(), 4u) << ::testing::PrintToString(at_end);
  EXPECT_EQ(at_end[2].rfind("connection lost at ", 0), 0u) << at_end[2];
  EXPECT_EQ(at_end[3], "not reconnected by the end, after 0 attempts");
}

// Bytes the kernel holds for a connection that its peer has not
// acknowledged, or -1.
int Unacknowledged(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// A peer that stops reading closes its window: what the kernel holds for
// the connection counts as held, looked at again ever less often while it
// does not move (never in a busy loop), and gone by the next look once the
// peer has read it all; nothing is lost on the way.
TEST(NetBackend, WhatThePeerHasNotAcknowledgedIsHeld) {
  PeerAndBackend net(1024);
  ASSERT_TRUE(net.Connect());
  net.backend.LineSettingsChanged(testsupport::RigLineSettings());
  int64_t t = 1000 * 1000000LL;

  // A reading peer acknowledges at once: nothing is held, no look planned.
  for (uint8_t b : kFrame) net.backend.Transmit(b, t);
  size_t received = 0;
  ASSERT_TRUE(ServiceUntilNothingHeld(net.backend, net.uart, net.peer, &t, &received));
  EXPECT_EQ(received, kFrame.size());

  // The peer stops reading: its small window fills, and what follows stays
  // in the kernel, unacknowledged, long before the socket refuses a byte.
  size_t sent = kFrame.size();
  while (net.backend.Backlog() == 0 && sent < 1024 * 1024) {
    net.backend.Transmit(static_cast<uint8_t>(sent), t);
    ++sent;
  }
  ASSERT_GT(net.backend.Backlog(), 0u) << "the window never closed";
  ASSERT_TRUE(net.backend.Ready());
  EXPECT_LT(net.backend.Backlog(), 1024u * 1024) << "only what the socket took";
  EXPECT_EQ(static_cast<size_t>(Unacknowledged(net.backend.PollFd())), net.backend.Backlog());

  // While it holds, the backend looks again soon, then less and less often,
  // up to a look every kLongestRecheck; never at once.
  const size_t held = net.backend.Backlog();
  int64_t previous_gap = 0;
  for (int look = 0; look < 12; ++look) {
    const int64_t next = net.backend.NextDeadline();
    ASSERT_NE(next, pc::kNever) << look;
    const int64_t gap = next - t;
    EXPECT_GE(gap, 1000000) << look;
    EXPECT_GE(gap, previous_gap) << look;
    EXPECT_LE(gap, NetBackend::kLongestRecheck) << look;
    previous_gap = gap;
    t = next;
    net.backend.Service(net.uart, t);
    EXPECT_EQ(net.backend.Backlog(), held) << look;
  }
  EXPECT_EQ(previous_gap, NetBackend::kLongestRecheck);

  // The peer reads again: once it has every byte, the next look finds
  // nothing held, and no look is planned.
  for (int i = 0; i < 2000 && received < sent; ++i) {
    received += net.peer.Read(1).size();
    if (net.backend.NextDeadline() != pc::kNever) {
      t = std::max<int64_t>(t + 1000000, net.backend.NextDeadline());
      net.backend.Service(net.uart, t);
    }
  }
  ASSERT_EQ(received, sent);
  if (net.backend.NextDeadline() != pc::kNever) net.backend.Service(net.uart, net.backend.NextDeadline());
  EXPECT_EQ(net.backend.Backlog(), 0u);
  EXPECT_EQ(net.backend.NextDeadline(), pc::kNever);
}

// The line to the rig over a peer that stops reading: once the peer's
// window is full, at most one command is in the socket, the rest wait whole
// in the line (or are dropped whole), and when the peer reads again what
// reaches it is whole commands, in order.
TEST(NetBackend, TheLineToTheRigKeepsCommandsWholeWhileThePeerStopsReading) {
  LocalPeer peer(1024);
  ASSERT_TRUE(peer.ok());
  auto owned = std::make_unique<NetBackend>("COM1", *ParseNetAddress(peer.Address()));
  NetBackend* backend = owned.get();
  ASSERT_TRUE(backend->Connect(Now())) << backend->OpenError();
  ASSERT_TRUE(peer.Accept());
  RigLineConfig config;
  config.tracked_panel = false;
  RigLine rig_line(std::move(owned), config);
  NullLine null_line;
  pc::Uart8250 uart(0x3F8, 4, null_line);
  rig_line.LineSettingsChanged(testsupport::RigLineSettings());
  constexpr int64_t kCharacter = testsupport::kRigCharacter;
  auto command = [](int i) { return Bytes{0, 0, 0, 0, static_cast<uint8_t>(i % 2 ? 0x04 : 0x05), 0x0D, 0x0A}; };

  // Commands as a quick hand sends them, every 40 ms, well past the time
  // the peer's window takes to fill at the line's pace.
  int64_t t = 1000 * 1000000LL;
  int64_t next_command = t;
  int commands = 0;
  int most_in_socket = 0;
  bool held_back = false;
  const int64_t end = t + 60 * 1000000000LL;
  while (t < end) {
    if (t >= next_command && rig_line.ClearToSendAt(t) <= t) {
      const Bytes c = command(commands++);
      for (size_t i = 0; i < c.size(); ++i) rig_line.Transmit(c[i], t + static_cast<int64_t>(i) * kCharacter);
      t += static_cast<int64_t>(c.size()) * kCharacter;
      next_command = t + 40 * 1000000LL;
    }
    t = std::min({std::max<int64_t>(t + 1000000, rig_line.NextDeadline()), std::max(t + 1000000, next_command), end});
    rig_line.Service(uart, t);
    const int in_socket = Unacknowledged(backend->PollFd());
    ASSERT_GE(in_socket, 0);
    most_in_socket = std::max(most_in_socket, in_socket);
    held_back = held_back || in_socket > 0;
  }
  EXPECT_TRUE(held_back) << "the peer's window never closed";
  EXPECT_LE(most_in_socket, 7) << "more than one command in the socket";

  // The peer reads again, the line goes on; what arrived is whole commands.
  Bytes got;
  for (int i = 0; i < 3000; ++i) {
    const Bytes more = peer.Read(1);
    got.insert(got.end(), more.begin(), more.end());
    if (more.empty() && rig_line.Backlog() == 0) break;
    t = std::max<int64_t>(t + 1000000, std::min(rig_line.NextDeadline(), t + int64_t{50000000}));
    rig_line.Service(uart, t);
  }
  EXPECT_EQ(rig_line.Backlog(), 0u);
  ASSERT_EQ(got.size() % 7, 0u);
  ASSERT_GT(got.size(), 7u);
  for (size_t at = 0; at < got.size(); at += 7) {
    const Bytes one(got.begin() + static_cast<ptrdiff_t>(at), got.begin() + static_cast<ptrdiff_t>(at + 7));
    EXPECT_TRUE(one == command(0) || one == command(1)) << "at " << at << ": " << ::testing::PrintToString(one);
  }
}

// Bytes of a socket not read yet.
int Unread(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST(NetBackend, APeerThatFloodsGetsBoundedWorkPerWakeUp) {
  PeerAndBackend net;
  ASSERT_TRUE(net.Connect());
  net.uart.Reset(0);
  auto pattern = [](size_t i) { return static_cast<uint8_t>(i % 251); };
  constexpr int kFlood = 64 * 1024;
  Bytes flood(kFlood);
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = pattern(i);
  ASSERT_TRUE(net.peer.Write(flood));
  const int socket = net.backend.PollFd();
  for (int i = 0; i < 200 && Unread(socket) < kFlood; ++i) ::poll(nullptr, 0, 5);
  ASSERT_EQ(Unread(socket), kFlood);

  constexpr int64_t kT = 1000 * 1000000LL;
  net.backend.OnReadable(net.uart, kT);
  const int left = Unread(socket);
  EXPECT_GE(left, kFlood - 8192) << "one wake-up read all the peer sent";
  // The socket rests a moment; the console runs meanwhile.
  EXPECT_EQ(net.backend.PollFd(), -1);
  const int64_t resume = net.backend.NextDeadline();
  EXPECT_GT(resume, kT);
  EXPECT_LE(resume, kT + 100 * 1000000LL);
  // What the UART holds is what it would hold had every byte reached it:
  // the last one, and an overrun.
  const uint8_t lsr = net.uart.Read(pc::Uart8250::kLsr);
  EXPECT_EQ(lsr & pc::uart::kLsrDataReady, pc::uart::kLsrDataReady);
  EXPECT_EQ(lsr & pc::uart::kLsrOverrun, pc::uart::kLsrOverrun);
  EXPECT_EQ(net.uart.Read(pc::Uart8250::kData), pattern(static_cast<size_t>(kFlood - left - 1)));

  net.backend.Service(net.uart, resume);
  EXPECT_GE(net.backend.PollFd(), 0);
  EXPECT_TRUE(net.backend.Ready()) << "data is only dropped, the peer is kept";
}

TEST(NetBackend, ATelnetPeerThatOnlyFloodsIsDropped) {
  auto repeat = [](const Bytes& unit, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  Bytes endless_sub = {255, 250, 44};
  endless_sub.resize(16 * 1024, 'x');
  struct {
    const char* what;
    Bytes stream;
    const char* why;  // empty: kept
  } cases[] = {
      {"a subnegotiation without SE", endless_sub, "(the remote end sent a subnegotiation without end)"},
      {"WILL and DO without end", repeat({255, 251, 1, 255, 253, 24}, 2000),
       "(the remote end does nothing but negotiate)"},
      {"IAC bytes as data", Bytes(16 * 1024, 0xFF), ""},
  };
  for (const auto& c : cases) {
    PeerAndBackend net(0, true);
    ASSERT_TRUE(net.Connect()) << c.what;
    ASSERT_TRUE(net.peer.Write(c.stream)) << c.what;
    int64_t t = 1000 * 1000000LL;
    for (int i = 0; i < 100 && net.backend.Ready(); ++i) {
      t += 1000000;
      if (net.backend.NextDeadline() <= t) net.backend.Service(net.uart, t);
      if (!ReadWhenReadable(net.backend, net.uart, t, 100) && net.backend.PollFd() >= 0) break;
    }
    const auto notes = net.backend.ExitNotes();
    if (*c.why == '\0') {
      EXPECT_TRUE(net.backend.Ready()) << c.what << ": " << ::testing::PrintToString(notes);
      continue;
    }
    EXPECT_FALSE(net.backend.Ready()) << c.what;
    ASSERT_FALSE(notes.empty()) << c.what;
    EXPECT_NE(notes[0].find(c.why), std::string::npos) << c.what << ": " << notes[0];
  }
}

TEST(NetBackendWithSer2Net, RawTcpCarriesFramesToTheDevice) {
  if (!HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  Ser2Net server(false);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.WaitListening());
  NetBackend backend("COM1", *ParseNetAddress("tcp:127.0.0.1:" + std::to_string(server.port())));
  ASSERT_TRUE(backend.Connect(Now())) << backend.OpenError();
  backend.LineSettingsChanged(testsupport::RigLineSettings());
  for (uint8_t b : kFrame) backend.Transmit(b, Now());
  EXPECT_EQ(server.ReadDevice(kFrame.size()), kFrame);
}

TEST(NetBackendWithSer2Net, Rfc2217SetsTheDeviceTo4800_8N2AndEscapesIac) {
  if (!HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  Ser2Net server(true);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.WaitListening());
  NetBackend backend("COM1", *ParseNetAddress("rfc2217:127.0.0.1:" + std::to_string(server.port())));
  ASSERT_TRUE(backend.Connect(Now())) << backend.OpenError();
  backend.LineSettingsChanged(testsupport::RigLineSettings());
  backend.ModemControlChanged(true, true);
  Bytes sent = kFrame;
  sent.push_back(0xFF);  // a data byte equal to IAC must arrive as one byte
  for (uint8_t b : sent) backend.Transmit(b, Now());
  EXPECT_EQ(server.ReadDevice(sent.size()), sent);
  const termios t = server.DeviceTermios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
}

TEST(NetBackendWithSer2Net, ReconnectsAfterTheConnectionIsLost) {
  if (!HaveSer2Net()) GTEST_SKIP() << "ser2net is not installed";
  auto server = std::make_unique<Ser2Net>(false);
  ASSERT_TRUE(server->WaitListening());
  const int port = server->port();
  NetBackend backend("COM1", *ParseNetAddress("tcp:127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(backend.Connect(Now()));
  server.reset();  // the remote end goes away
  // The next reads see the close; bytes meanwhile are lost, nothing blocks.
  NullLine line;
  pc::Uart8250 uart(0x3F8, 4, line);
  const auto lost_by = std::chrono::steady_clock::now() + testsupport::kRealTimeBound;
  while (backend.Ready() && std::chrono::steady_clock::now() < lost_by) {
    backend.Transmit(0x01, Now());
    pollfd p{backend.PollFd(), POLLIN, 0};
    if (backend.PollFd() >= 0 && ::poll(&p, 1, 20) == 1) backend.OnReadable(uart, Now());
  }
  EXPECT_FALSE(backend.Ready());
  ASSERT_FALSE(backend.ExitNotes().empty());
  EXPECT_NE(backend.ExitNotes().front().find("connection lost"), std::string::npos);

  // The station comes back: the backend reconnects by itself, without
  // blocking, and later frames arrive. Its retries run on the times it is
  // given, so the test goes from one to the next at once until it is
  // connected.
  Ser2Net again(false, port);
  ASSERT_TRUE(again.WaitListening());
  int64_t t = Now();
  const auto until = std::chrono::steady_clock::now() + testsupport::kRealTimeBound;
  while (!backend.Ready() && std::chrono::steady_clock::now() < until) {
    t = std::max<int64_t>(t + 1, backend.NextDeadline());
    backend.Service(uart, t);
  }
  ASSERT_TRUE(backend.Ready());
  for (uint8_t b : kFrame) backend.Transmit(b, t);
  EXPECT_EQ(again.ReadDevice(kFrame.size()), kFrame);
  EXPECT_EQ(backend.ExitNotes().back().rfind("reconnected at ", 0), 0u) << backend.ExitNotes().back();
}

}  // namespace
}  // namespace host
