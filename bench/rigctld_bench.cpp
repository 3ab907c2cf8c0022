// The rigctld server's own cost: ten clients each asking for the frequency
// ten times a second, as logging and digital-mode programs poll a rig, and
// one client asking as fast as it can. The server runs its poll loop on a
// thread of its own, with the simulated rig behind it, so the time it
// spends is its own thread's CPU time; the clients measure the time from
// sending "f" to the whole answer (loopback TCP included).
//
//   rigctld_bench [--figures] [--seconds=S]   (5 s of polling unless given)
//   rigctld_bench --serve=PORT                serve on 127.0.0.1:PORT until killed,
//                                             to try Hamlib's clients against
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
    const int64_t deadline = server.NextDeadline();
    int timeout_ms = 50;
    if (deadline != pc::kNever) timeout_ms = 0;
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
      std::fprintf(stderr, "the server closed the connection\n");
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

  int64_t cpu_ns = 0;
  std::thread thread([&] { Serve(*server, rig, stop, &cpu_ns); });

  // Ten clients, ten polls a second each, spread over the 100 ms.
  constexpr int kClients = 10;
  constexpr int64_t kPeriod = 100 * kMs;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) fds.push_back(Connect(server->port()));
  std::vector<int64_t> latency;
  const int64_t start = ClockNanos(CLOCK_MONOTONIC);
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  int64_t next = start;
  int round = 0;
  while (next < end) {
    for (int i = 0; i < kClients; ++i) {
      const int64_t at = next + i * kPeriod / kClients;
      timespec ts{static_cast<time_t>(at / kSecond), static_cast<long>(at % kSecond)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
      const int64_t t0 = ClockNanos(CLOCK_MONOTONIC);
      if (::send(fds[i], "f\n", 2, MSG_NOSIGNAL) != 2) return 1;
      ReadLines(fds[i], 1);
      latency.push_back(ClockNanos(CLOCK_MONOTONIC) - t0);
    }
    next += kPeriod;
    ++round;
  }
  const int64_t wall = ClockNanos(CLOCK_MONOTONIC) - start;
  stop = true;
  thread.join();
  const int64_t poll_cpu = cpu_ns;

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
  for (int fd : fds) ::close(fd);
  ::close(fast);

  const double answered = static_cast<double>(latency.size());
  const double cpu_share = 100.0 * static_cast<double>(poll_cpu) / static_cast<double>(wall);
  const double rate = answers / (static_cast<double>(fast_wall) / 1e9);
  if (figures) {
    std::printf("rigctld.poll.median_us %.1f\n", Percentile(latency, 0.5) / 1e3);
    std::printf("rigctld.poll.p99_us %.1f\n", Percentile(latency, 0.99) / 1e3);
    std::printf("rigctld.poll.cpu_percent %.4f\n", cpu_share);
    std::printf("rigctld.poll.cpu_per_answer_us %.2f\n", static_cast<double>(poll_cpu) / answered / 1e3);
    std::printf("rigctld.flood.answers_per_s %.0f\n", rate);
  } else {
    std::printf("%d clients polling f every %lld ms for %.1f s: %.0f answers\n", kClients,
                static_cast<long long>(kPeriod / kMs), static_cast<double>(wall) / 1e9, answered);
    std::printf("  send to answer: median %.1f us, 99th percentile %.1f us, worst %.1f us\n",
                Percentile(latency, 0.5) / 1e3, Percentile(latency, 0.99) / 1e3, Percentile(latency, 1.0) / 1e3);
    std::printf("  server thread CPU: %.4f %% of one core, %.2f us per answer\n", cpu_share,
                static_cast<double>(poll_cpu) / answered / 1e3);
    std::printf("one client, 100 commands in flight: %.0f answers/s\n", rate);
  }
  return 0;
}
