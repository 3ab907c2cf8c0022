// The console with COM1 on the network, against peers that misbehave.
//
// A server on the loopback address stands for ser2net. For each kind of
// peer the built vorad (in a pty, through the end-to-end harness) connects
// to it with --com1=tcp: or rfc2217:, and the bench takes what an operator
// meets while the peer floods: the time from Page Down to the main menu,
// the time from a key to its frame at the server, vorad's CPU, the time
// from SIGTERM to the end of the program, and how many connections the
// server took (a peer dropped for flooding is tried again every second). A
// quiet peer gives the usual figures beside them.
//
// Then, in process, a network backend whose peer stalls once (its window
// full for a while, then reading again) is run in the host's kind of wait
// for a while, and its CPU is taken: once the backlog is gone the wait
// must sleep again.
//
// Every figure goes to standard output as "name value". Options:
// --seconds=S for each CPU window (5), --samples=N keys per peer (20).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "e2e/vorad_session.h"
#include "host/line/com_factory.h"
#include "host/devices/net_backend.h"
#include "percentile.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

const std::string kPageDown = "\x1b[6~";
const std::string kInstructionText = "SETTING UP THE YAESU VORADGX:";
const std::string kMenuText = "1 - Split";
const Bytes kUp500k = {0x00, 0x00, 0x00, 0x00, 0x07, 0x0D, 0x0A};

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "net_peer_bench: %s\n", what.c_str());
  std::exit(1);
}

enum class Flood { None, RandomData, IacData, EndlessSub, Negotiation };

struct PeerKind {
  const char* name;
  bool rfc2217;
  Flood flood;
  // Dropped at once on every connection: a key's frame finds the port
  // without a connection, as behind a pulled cable, and is not timed.
  bool dropped;
};

// The peer: takes one connection after another, reads everything and notes
// when each byte came, and sends its flood whenever the socket takes more.
class Server {
 public:
  explicit Server(Flood flood) : flood_(flood) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      Fail("cannot listen");
    port_ = ntohs(a.sin_port);
    std::mt19937 random(757);
    switch (flood_) {
      case Flood::None: break;
      case Flood::RandomData:
        chunk_.resize(65536);
        for (uint8_t& b : chunk_) b = static_cast<uint8_t>(random());
        break;
      case Flood::IacData: chunk_.assign(65536, 0xFF); break;
      case Flood::EndlessSub:
        // The start of a subnegotiation once per connection, then its body
        // for ever.
        chunk_.assign(65536, 'x');
        break;
      case Flood::Negotiation:
        for (int i = 0; i < 8192; ++i) chunk_.insert(chunk_.end(), {255, 251, 1, 255, 253, 24});
        break;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  int connections() const { return connections_; }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }
  // The frames `frame` found from byte `from` on, with their first byte's time.
  std::vector<Clock::time_point> FramesFrom(size_t from, const Bytes& frame) const {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> found;
    for (auto it = bytes_.begin() + static_cast<long>(from);
         (it = std::search(it, bytes_.end(), frame.begin(), frame.end())) != bytes_.end(); ++it)
      found.push_back(times_[static_cast<size_t>(it - bytes_.begin())]);
    return found;
  }

 private:
  void Run() {
    int conn = -1;
    size_t offset = 0;
    while (!stop_) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {conn, static_cast<short>(POLLIN | (flood_ != Flood::None ? POLLOUT : 0)), 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        if (conn >= 0) close(conn);
        conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ++connections_;
        offset = 0;
        if (conn >= 0 && flood_ == Flood::EndlessSub) {
          const uint8_t start[] = {255, 250, 44};
          (void)!send(conn, start, sizeof start, MSG_NOSIGNAL);
        }
        continue;
      }
      if (conn < 0) continue;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t buffer[4096];
        const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
        const Clock::time_point now = Clock::now();
        if (n <= 0) {
          close(conn);
          conn = -1;
          continue;
        }
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), buffer, buffer + n);
        times_.insert(times_.end(), static_cast<size_t>(n), now);
      }
      if ((fds[1].revents & POLLOUT) && !chunk_.empty()) {
        const ssize_t n = send(conn, chunk_.data() + offset, chunk_.size() - offset, MSG_NOSIGNAL);
        if (n > 0) offset = (offset + static_cast<size_t>(n)) % chunk_.size();
      }
    }
    if (conn >= 0) close(conn);
  }

  Flood flood_;
  int listener_ = -1;
  int port_ = 0;
  Bytes chunk_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Bytes bytes_;
  std::vector<Clock::time_point> times_;
  std::thread thread_;
};

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) Fail("cannot read /proc/PID/stat");
  std::istringstream fields(line.substr(close_paren + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  if (f.size() < 13) Fail("short /proc/PID/stat");
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

using bench::Percentile;

void Figure(const std::string& name, double value) { std::printf("%s %.4f\n", name.c_str(), value); }

void AgainstPeer(const PeerKind& kind, double seconds, int samples) {
  Server server(kind.flood);
  e2e::VoradSession::Options options;
  options.args = {std::string("--com1=") + (kind.rfc2217 ? "rfc2217:" : "tcp:") + "127.0.0.1:" +
                  std::to_string(server.port())};
  e2e::VoradSession session(options);
  if (!session.started()) Fail("vorad did not start");
  const std::string prefix = std::string("net_peer.") + kind.name + ".";
  if (!session.WaitForText(kInstructionText, 30s)) Fail(std::string(kind.name) + ": no instruction screen");
  if (!session.WaitForQuiet(100ms)) Fail(std::string(kind.name) + ": the screen did not settle");
  const Clock::time_point page_down = Clock::now();
  session.Type(kPageDown);
  if (!session.WaitForText(kMenuText, 60s)) Fail(std::string(kind.name) + ": no main menu after Page Down");
  Figure(prefix + "page_down_ms", Milliseconds(Clock::now() - page_down));
  if (!session.WaitForQuiet(100ms)) Fail(std::string(kind.name) + ": the screen did not settle");

  std::vector<double> latency;
  for (int i = 0; i < samples && !kind.dropped; ++i) {
    if (!session.WaitForQuiet(20ms)) Fail(std::string(kind.name) + ": the screen did not settle");
    const size_t from = server.count();
    const Clock::time_point pressed = Clock::now();
    session.Type("5");
    std::vector<Clock::time_point> frames;
    if (!session.WaitFor(
            [&] {
              frames = server.FramesFrom(from, kUp500k);
              return !frames.empty();
            },
            60s))
      Fail(std::string(kind.name) + ": a key's frame never reached the peer");
    latency.push_back(Milliseconds(frames.front() - pressed));
  }
  if (!kind.dropped) {
    Figure(prefix + "key_to_wire.median_ms", Percentile(latency, 50));
    Figure(prefix + "key_to_wire.p95_ms", Percentile(latency, 95));
  }

  const double cpu_before = CpuSeconds(session.pid());
  const Clock::time_point start = Clock::now();
  session.WaitFor([&] { return Clock::now() - start >= std::chrono::duration<double>(seconds); },
                  std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 1000));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Figure(prefix + "cpu_percent", 100.0 * (CpuSeconds(session.pid()) - cpu_before) / wall);
  Figure(prefix + "connections", server.connections());

  const Clock::time_point signalled = Clock::now();
  session.Signal(SIGTERM);
  if (session.WaitExit(60s) == -1) Fail(std::string(kind.name) + ": SIGTERM did not end vorad");
  Figure(prefix + "sigterm_to_exit_ms", Milliseconds(Clock::now() - signalled));
}

// The host's wait, as it runs for one network port: sleep in poll() on the
// socket until the backend's next deadline, then let it read or serve.
double WaitLoopCpuPercent(host::NetBackend& backend, pc::Uart8250& uart, double seconds) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    const int64_t now = host::MonotonicNow();
    const int64_t deadline = std::min(backend.NextDeadline(), now + 1'000'000'000);
    pollfd p{backend.PollFd(), POLLIN, 0};
    const int wait_ms = static_cast<int>(std::max<int64_t>(0, deadline - now) / 1'000'000);
    const int ready = poll(&p, 1, wait_ms);
    const int64_t later = host::MonotonicNow();
    if (ready > 0 && p.revents) backend.OnReadable(uart, later);
    if (backend.NextDeadline() <= later) backend.Service(uart, later);
  }
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  return 100.0 * (cpu(after) - cpu(before)) / std::chrono::duration<double>(Clock::now() - start).count();
}

void IdleAfterStall(double seconds) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 1024;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Fail("cannot listen");
  host::NetBackend backend("COM1", *host::ParseNetAddress("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
  if (!backend.Connect(host::MonotonicNow())) Fail("cannot connect: " + backend.OpenError());
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  struct NullLine : pc::SerialLine {
    void Transmit(uint8_t, int64_t) override {}
  } line;
  pc::Uart8250 uart(0x3F8, 4, line);
  uart.Reset(0);
  Figure("net_peer.idle_before_stall_cpu_percent", WaitLoopCpuPercent(backend, uart, seconds));

  // The peer's window fills: writes would block and the backend sets a time
  // to retry. Then the peer reads again and the next byte takes the backlog.
  const int small_send = 4096;
  setsockopt(backend.PollFd(), SOL_SOCKET, SO_SNDBUF, &small_send, sizeof small_send);
  for (size_t sent = 0; backend.NextDeadline() == pc::kNever; ++sent) {
    if (sent > 8 * 1024 * 1024) Fail("the peer never pushed back");
    backend.Transmit(static_cast<uint8_t>(sent), host::MonotonicNow());
  }
  auto drain = [&] {
    uint8_t buffer[65536];
    for (pollfd p{peer, POLLIN, 0}; poll(&p, 1, 50) == 1;)
      if (recv(peer, buffer, sizeof buffer, 0) <= 0) break;
  };
  drain();
  backend.Transmit(0x55, host::MonotonicNow());
  drain();
  Figure("net_peer.idle_after_stall_cpu_percent", WaitLoopCpuPercent(backend, uart, seconds));
  close(peer);
  close(listener);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = bench::ParseWindowOptions(argc, argv, "net_peer_bench", {5, 20});
  if (!options) return 2;
  const double seconds = options->seconds;
  const int samples = options->samples;
  signal(SIGPIPE, SIG_IGN);
  const PeerKind kinds[] = {
      {"quiet_tcp", false, Flood::None, false},
      {"random_tcp", false, Flood::RandomData, false},
      {"iac_rfc2217", true, Flood::IacData, false},
      {"endless_sub_rfc2217", true, Flood::EndlessSub, true},
      {"negotiation_rfc2217", true, Flood::Negotiation, true},
  };
  for (const PeerKind& kind : kinds) AgainstPeer(kind, seconds, samples);
  IdleAfterStall(seconds);
  std::fflush(stdout);
  return 0;
}
