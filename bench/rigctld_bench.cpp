// The rigctld server's own cost: 16, 64 and 256 clients each asking for the
// frequency ten times a second, as logging and digital-mode programs poll
// a rig, side by side with Hamlib's own rigctld (-m 1, its dummy rig) under
// the same clients in the same run; and one client asking as fast as it
// can. vorad's server runs its poll loop on a thread of its own, with the
// simulated rig behind it, so the time it spends is its own thread's CPU
// time; Hamlib's is its process's. The clients measure the time from
// sending "f" to the whole answer (loopback TCP included).
//
//   rigctld_bench [--figures] [--seconds=S]   (5 s of polling unless given)
//   rigctld_bench --serve=PORT                serve on 127.0.0.1:PORT until killed,
//                                             to try Hamlib's clients against
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "process_cpu.h"
#include "quiet_spawn.h"
#include "host/rigctld/rigctld_server.h"
#include "host/rigctld/rigctld_model_rig.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

int64_t ClockNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// The server's loop, as the host's wait runs it: descriptors, one ppoll
// up to the next deadline, the results back; then the rig takes the
// requests. `stop` ends it within 50 ms.
void Serve(host::RigctldServer& server, testsupport::ModelRig& rig, const std::atomic<bool>& stop,
           int64_t* cpu_ns) {
  std::vector<pollfd> fds;
  while (!stop.load()) {
    fds.clear();
    server.AppendPollFds(fds);
    // Asleep until the server's next deadline, as the host's wait is.
    const int64_t deadline = server.NextDeadline();
    int timeout_ms = 50;
    if (deadline != pc::kNever)
      timeout_ms = static_cast<int>(std::clamp<int64_t>((deadline - ClockNanos(CLOCK_MONOTONIC) + kMs - 1) / kMs, 0, 50));
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0 && errno != EINTR) break;
    server.OnPoll(fds.data(), fds.size(), ClockNanos(CLOCK_MONOTONIC));
    rig.RunAll();
  }
  if (cpu_ns) *cpu_ns = ClockNanos(CLOCK_THREAD_CPUTIME_ID);
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    std::perror("connect");
    std::exit(1);
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads until `lines` line ends have arrived.
void ReadLines(int fd, int lines) {
  char buf[4096];
  while (lines > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      std::fprintf(stderr, "the server closed the connection (%s)\n", n < 0 ? std::strerror(errno) : "end");
      std::exit(1);
    }
    lines -= static_cast<int>(std::count(buf, buf + n, '\n'));
  }
}

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]);
}

// One round of polling: `clients` connections to `port`, each sending "f"
// ten times a second, spread over the 100 ms; the answer times.
std::vector<int64_t> Poll(int port, int clients, double seconds) {
  constexpr int64_t kPeriod = 100 * kMs;
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(Connect(port));
  std::vector<int64_t> latency;
  const int64_t start = ClockNanos(CLOCK_MONOTONIC);
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  for (int64_t next = start; next < end; next += kPeriod) {
    for (int i = 0; i < clients; ++i) {
      const int64_t at = next + i * kPeriod / clients;
      timespec ts{static_cast<time_t>(at / kSecond), static_cast<long>(at % kSecond)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
      const int64_t t0 = ClockNanos(CLOCK_MONOTONIC);
      if (::send(fds[static_cast<size_t>(i)], "f\n", 2, MSG_NOSIGNAL) != 2) std::exit(1);
      ReadLines(fds[static_cast<size_t>(i)], 1);
      latency.push_back(ClockNanos(CLOCK_MONOTONIC) - t0);
    }
  }
  for (int fd : fds) ::close(fd);
  return latency;
}

// Hamlib's rigctld with its dummy rig on a port of its own, while it lives.
class HamlibDummy {
 public:
  static bool Installed() { return std::system("command -v rigctld >/dev/null 2>&1") == 0; }
  explicit HamlibDummy(int port) {
    pid_ = bench::SpawnQuietly({"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)});
    // Up once it takes a connection.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Kept open while the server lives: with this probe closed at once,
      // Hamlib 4.5's server closed another client of this bench a few
      // seconds later.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        probe_ = fd;
        return;
      }
      ::close(fd);
      usleep(20'000);
    }
  }
  ~HamlibDummy() {
    if (probe_ >= 0) ::close(probe_);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int probe_ = -1;
};

// A port nobody listens on now, for Hamlib's server.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::exit(1);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct PollFigures {
  double p50_us = 0, p99_us = 0, cpu_percent = 0;
};

PollFigures Figures(const std::vector<int64_t>& latency, int64_t cpu_ns, int64_t wall_ns) {
  return {Percentile(latency, 0.5) / 1e3, Percentile(latency, 0.99) / 1e3,
          100.0 * static_cast<double>(cpu_ns) / static_cast<double>(wall_ns)};
}

}  // namespace

int main(int argc, char** argv) {
  bool figures = false;
  double seconds = 5;
  int serve_port = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--figures") == 0) {
      figures = true;
    } else if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      seconds = std::atof(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--serve=", 8) == 0) {
      serve_port = std::atoi(argv[i] + 8);
    } else {
      std::fprintf(stderr, "usage: %s [--figures] [--seconds=S] | --serve=PORT\n", argv[0]);
      return 2;
    }
  }
  if (seconds <= 0) seconds = 5;

  testsupport::ModelRig rig;
  std::string error;
  auto server = host::RigctldServer::Listen(
      serve_port >= 0 ? "127.0.0.1:" + std::to_string(serve_port) : "127.0.0.1:0", rig, &error);
  if (!server) {
    std::fprintf(stderr, "rigctld_bench: %s\n", error.c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  if (serve_port >= 0) {
    std::fprintf(stderr, "serving on %s\n", server->address().c_str());
    Serve(*server, rig, stop, nullptr);
    return 0;
  }

  // 16, 64 and 256 clients polling: vorad's server, then Hamlib's.
  std::vector<std::pair<std::string, PollFigures>> polls;
  const bool hamlib = HamlibDummy::Installed();
  int64_t cpu_ns = 0;
  for (const int clients : {16, 64, 256}) {
    const std::string name = "rigctld.poll_" + std::to_string(clients);
    {
      stop = false;
      int64_t cpu_before = 0;
      std::atomic<bool> started{false};
      std::thread thread([&] {
        cpu_before = ClockNanos(CLOCK_THREAD_CPUTIME_ID);
        started = true;
        Serve(*server, rig, stop, &cpu_ns);
      });
      while (!started.load()) usleep(1000);
      const int64_t t0 = ClockNanos(CLOCK_MONOTONIC);
      const std::vector<int64_t> latency = Poll(server->port(), clients, seconds);
      const int64_t wall = ClockNanos(CLOCK_MONOTONIC) - t0;
      stop = true;
      thread.join();
      polls.emplace_back(name + ".vorad", Figures(latency, cpu_ns - cpu_before, wall));
    }
    if (hamlib) {
      const int port = UnusedPort();
      HamlibDummy dummy(port);
      if (dummy.pid() <= 0) continue;
      std::fprintf(stderr, "rigctld_bench: %d clients on Hamlib's rigctld\n", clients);
      const int64_t cpu_before = bench::ProcessCpuNanos(dummy.pid());
      const int64_t t0 = ClockNanos(CLOCK_MONOTONIC);
      const std::vector<int64_t> latency = Poll(port, clients, seconds);
      const int64_t wall = ClockNanos(CLOCK_MONOTONIC) - t0;
      polls.emplace_back(name + ".hamlib", Figures(latency, bench::ProcessCpuNanos(dummy.pid()) - cpu_before, wall));
    }
  }

  // One client as fast as it can: batches of 100 commands in flight.
  stop = false;
  std::thread thread2([&] { Serve(*server, rig, stop, &cpu_ns); });
  const int fast = Connect(server->port());
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += "f\n";
  int answers = 0;
  const int64_t fast_start = ClockNanos(CLOCK_MONOTONIC);
  while (ClockNanos(CLOCK_MONOTONIC) - fast_start < kSecond) {
    if (::send(fast, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) return 1;
    ReadLines(fast, 100);
    answers += 100;
  }
  const int64_t fast_wall = ClockNanos(CLOCK_MONOTONIC) - fast_start;
  stop = true;
  thread2.join();
  ::close(fast);

  const double rate = answers / (static_cast<double>(fast_wall) / 1e9);
  for (const auto& [name, f] : polls) {
    if (figures) {
      std::printf("%s.p50_us %.1f\n%s.p99_us %.1f\n%s.cpu_percent %.3f\n", name.c_str(), f.p50_us, name.c_str(),
                  f.p99_us, name.c_str(), f.cpu_percent);
    } else {
      std::printf("%-24s send to answer: median %7.1f us, 99th percentile %7.1f us; server CPU %6.3f %%\n",
                  name.c_str(), f.p50_us, f.p99_us, f.cpu_percent);
    }
  }
  if (figures)
    std::printf("rigctld.flood.answers_per_s %.0f\n", rate);
  else
    std::printf("one client, 100 commands in flight: %.0f answers/s\n", rate);
  return 0;
}
