// Idle CPU of a program that busy-polls the keyboard.
//
// The console waits for keys by polling in a tight loop, as DOS programs do.
// On this machine every poll that finds nothing sleeps until the next event
// (here the 18.2 Hz timer tick), so such a loop should cost next to nothing.
// This bench runs the modelled PC on the real monotonic clock, polls with
// PollKey for a while (10 s unless given in seconds as the first argument)
// and reports the share of one core it used. With --figures it prints the
// share alone as "name value", for bench/run.
#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/machine.h"
#include "pc/runtime.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000LL;

int64_t ClockNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// Real time, no input: the only events are the machine's own.
class RealClockHost : public pc::Host {
 public:
  int64_t Now() override { return ClockNanos(CLOCK_MONOTONIC); }

  int64_t WallNanosSinceMidnight() override {
    const int64_t wall = ClockNanos(CLOCK_REALTIME);
    const time_t seconds = static_cast<time_t>(wall / kNanosPerSecond);
    tm local{};
    localtime_r(&seconds, &local);
    const int64_t since_midnight = (local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec);
    return since_midnight * kNanosPerSecond + wall % kNanosPerSecond;
  }

  void WaitUntil(int64_t deadline) override {
    ++waits_;
    // Nothing can come from outside here, so "no deadline" is a long nap.
    if (deadline == pc::kNever) deadline = Now() + kNanosPerSecond;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }

  void Bell() override {}

  long waits() const { return waits_; }

 private:
  long waits_ = 0;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  bool figures = false;
  double seconds = 10.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--figures") == 0) {
      figures = true;
    } else {
      seconds = std::atof(argv[i]);
    }
  }
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [--figures] [seconds]\n", argv[0]);
    return 2;
  }
  RealClockHost host;
  pc::MachineConfig config;
  config.mouse = false;
  pc::Machine machine(host, config);

  const int64_t start = host.Now();
  const int64_t end = start + static_cast<int64_t>(seconds * kNanosPerSecond);
  const double cpu_before = CpuSeconds();
  long polls = 0;
  long keys = 0;
  while (host.Now() < end) {
    if (!pc::PollKey(machine).empty()) ++keys;
    ++polls;
  }
  const double cpu = CpuSeconds() - cpu_before;
  const double wall = static_cast<double>(host.Now() - start) / kNanosPerSecond;

  if (figures) {
    std::printf("model.idle_poll_cpu_percent %.4f\n", 100.0 * cpu / wall);
    return 0;
  }
  std::printf("idle keyboard poll: %.1f s wall, %.4f s CPU, %.3f %% of one core\n", wall, cpu,
              100.0 * cpu / wall);
  std::printf("  %ld polls (%.1f per second), %ld sleeps, %ld keys\n", polls, static_cast<double>(polls) / wall, host.waits(),
              keys);
  return 0;
}
