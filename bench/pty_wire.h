// The far end of a serial line for the end-to-end benchmarks: a pty whose
// slave the program under test opens as its port. A thread reads the master
// and notes when each byte arrived. The bench keeps the slave open too, so
// that the master reads block instead of hanging up before the program has
// opened it and after it has gone, and so that it can stop the line's
// output as flow control (or an adapter that takes nothing) would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

class PtyWire {
 public:
  PtyWire() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("cannot make a pty");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname failed");
    slave_path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) Fail("cannot open " + slave_path_);
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
    reader_ = std::thread([this] { Read(); });
  }
  ~PtyWire() {
    stop_ = true;
    reader_.join();
    close(slave_);
    close(master_);
  }
  PtyWire(const PtyWire&) = delete;
  PtyWire& operator=(const PtyWire&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  size_t count() const { return count_; }
  // When byte `index` arrived, and what it was.
  Clock::time_point TimeOf(size_t index) const {
    std::lock_guard lock(mutex_);
    return times_.at(index);
  }
  std::vector<uint8_t> Bytes(size_t from, size_t n) const {
    std::lock_guard lock(mutex_);
    return {bytes_.begin() + static_cast<long>(from), bytes_.begin() + static_cast<long>(from + n)};
  }
  std::vector<uint8_t> AllBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::vector<Clock::time_point> AllTimes() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  // The bytes that arrived in [from, to).
  size_t CountBetween(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(times_.begin(), times_.end(),
                                             [&](Clock::time_point t) { return t >= from && t < to; }));
  }
  // The first place at or after `from` where `needle` arrived whole, or npos.
  size_t Find(const std::vector<uint8_t>& needle, size_t from) const {
    std::lock_guard lock(mutex_);
    if (from > bytes_.size()) return std::string::npos;
    const auto at = std::search(bytes_.begin() + static_cast<long>(from), bytes_.end(), needle.begin(), needle.end());
    return at == bytes_.end() ? std::string::npos : static_cast<size_t>(at - bytes_.begin());
  }

  // The line's output stops, as under flow control, and goes on again.
  void Stop() {
    if (tcflow(slave_, TCOOFF) != 0) Fail("tcflow TCOOFF failed");
  }
  void Go() {
    if (tcflow(slave_, TCOON) != 0) Fail("tcflow TCOON failed");
  }

 private:
  void Read() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      const Clock::time_point now = Clock::now();
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        bytes_.push_back(buffer[i]);
        times_.push_back(now);
      }
      count_ = bytes_.size();
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  std::vector<Clock::time_point> times_;
  std::atomic<size_t> count_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace bench
