// Line utilisation and CPU while the console sends a burst of frames.
//
// The modelled PC runs on the real monotonic clock with a real serial
// device behind COM1: a pty, whose far end this bench reads. It opens the
// link as the console does (4800 baud, 8N2, rings of 1024 and 128 bytes),
// sends a number of command frames back to back (100 unless given as the
// first argument) and reports how close the bytes came to the line's
// capacity, how far each byte's arrival at the far end lagged its start on
// the modelled wire, and what share of a core the program used while the
// full transmit ring held it waiting. With --figures it prints those as
// "name value" lines, for bench/run.
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "host/devices/serial_device.h"
#include "pc/machine.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000LL;
constexpr int kFrameBytes = 7;

int64_t ClockNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The far end: records when each byte arrives on the pty master.
class FarEnd {
 public:
  explicit FarEnd(int fd) : fd_(fd) {}
  void Drain() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      const int64_t now = ClockNanos(CLOCK_MONOTONIC);
      for (ssize_t i = 0; i < n; ++i) arrivals_.push_back(now);
    }
  }
  const std::vector<int64_t>& arrivals() const { return arrivals_; }

 private:
  int fd_;
  std::vector<int64_t> arrivals_;
};

// Records each byte's start on the modelled wire on its way to the device.
class TimedDevice : public host::SerialDevice {
 public:
  using SerialDevice::SerialDevice;
  void Transmit(uint8_t byte, int64_t time) override {
    starts.push_back(time);
    SerialDevice::Transmit(byte, time);
  }
  std::vector<int64_t> starts;
};

class RealClockHost : public pc::Host {
 public:
  RealClockHost(TimedDevice& device, FarEnd& far_end) : device_(device), far_end_(far_end) {}
  int64_t Now() override { return ClockNanos(CLOCK_MONOTONIC); }
  int64_t WallNanosSinceMidnight() override { return ClockNanos(CLOCK_REALTIME) % (86400 * kNanosPerSecond); }
  void WaitUntil(int64_t deadline) override {
    ++waits_;
    far_end_.Drain();
    if (deadline == pc::kNever) deadline = Now() + kNanosPerSecond / 10;
    deadline = std::min(deadline, device_.NextDeadline());
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    far_end_.Drain();
  }
  void Bell() override {}
  long waits() const { return waits_; }

 private:
  TimedDevice& device_;
  FarEnd& far_end_;
  long waits_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool figures = false;
  int frames = 100;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--figures") == 0) {
      figures = true;
    } else {
      frames = std::atoi(argv[i]);
    }
  }
  if (frames <= 0) {
    std::fprintf(stderr, "usage: %s [--figures] [frames]\n", argv[0]);
    return 2;
  }
  auto pty = host::SerialDevice::MakePty();
  if (!pty.master.valid()) {
    std::fprintf(stderr, "%s\n", pty.error.c_str());
    return 1;
  }
  TimedDevice device("COM1", pty.slave_path);
  if (!device.Open()) {
    std::fprintf(stderr, "%s: %s\n", pty.slave_path.c_str(), device.OpenError().c_str());
    return 1;
  }
  FarEnd far_end(pty.master.get());
  RealClockHost host(device, far_end);
  pc::MachineConfig config;
  config.mouse = false;
  config.com[0].line = &device;
  pc::Machine machine(host, config);
  console::ConsoleState state(machine);
  console::BuildBcdTable(state.bcd_table);
  int16_t status = -1;
  state.link.SerialOpen(1, 1024, 128, &status);
  if (status != 0) {
    std::fprintf(stderr, "open status %d\n", status);
    return 1;
  }
  state.link.SetSpeed(4800);
  state.link.SetLineFormat("N", 8, 2);

  const double cpu_before = CpuSeconds();
  const int64_t start = host.Now();
  for (int i = 0; i < frames; ++i) console::SendCommand(state, console::CatOpcode::Up500k);
  const int64_t queued = host.Now();
  const size_t total = static_cast<size_t>(frames) * kFrameBytes;
  const int64_t give_up = queued + 60 * kNanosPerSecond;
  while (far_end.arrivals().size() < total && host.Now() < give_up) machine.Idle();
  const int64_t end = host.Now();
  const double cpu = CpuSeconds() - cpu_before;

  const double character = 11.0 * 24 / 115200;  // seconds per byte at 4800 8N2
  const double wall = static_cast<double>(end - start) / kNanosPerSecond;
  const double ideal = static_cast<double>(total) * character;
  std::vector<int64_t> lag;
  if (!device.starts.empty() && device.starts.size() == far_end.arrivals().size()) {
    for (size_t i = 0; i < device.starts.size(); ++i) lag.push_back(far_end.arrivals()[i] - device.starts[i]);
    std::sort(lag.begin(), lag.end());
  }
  if (figures) {
    std::printf("model.line_use_percent %.4f\n", 100.0 * ideal / wall);
    if (!lag.empty()) {
      std::printf("model.wire_to_device.median_ms %.4f\n", static_cast<double>(lag[lag.size() / 2]) / 1e6);
      std::printf("model.wire_to_device.worst_ms %.4f\n", static_cast<double>(lag.back()) / 1e6);
    }
    std::printf("model.full_ring_cpu_percent %.4f\n", 100.0 * cpu / wall);
  } else {
    std::printf("%d frames, %zu bytes at 4800 baud 8N2: %zu arrived\n", frames, total, far_end.arrivals().size());
    std::printf("  wall %.3f s for an ideal %.3f s: line utilisation %.1f %%\n", wall, ideal, 100.0 * ideal / wall);
    std::printf("  queuing returned after %.3f s (the ring holds 128 bytes)\n",
                static_cast<double>(queued - start) / kNanosPerSecond);
    if (!lag.empty())
      std::printf("  start on the modelled wire to arrival: median %.3f ms, worst %.3f ms\n",
                  static_cast<double>(lag[lag.size() / 2]) / 1e6, static_cast<double>(lag.back()) / 1e6);
    std::printf("  CPU %.4f s, %.2f %% of one core, %ld sleeps\n", cpu, 100.0 * cpu / wall, host.waits());
  }
  state.link.SerialClose();
  pty.master.Reset();
  return 0;
}
