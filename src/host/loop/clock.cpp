#include "host/loop/clock.h"

#include <algorithm>
#include <climits>

namespace host {

int64_t MonotonicNow() {
  timespec ts{};
  // CLOCK_MONOTONIC cannot fail on Linux with a valid pointer; should it,
  // time stands still rather than jumping.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

int64_t WallNanosSinceMidnight() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  struct tm local {};
  const time_t seconds = ts.tv_sec;
  if (!localtime_r(&seconds, &local)) return (static_cast<int64_t>(ts.tv_sec) % 86400) * kSecond + ts.tv_nsec;
  // A leap second is folded into the one before it.
  const int64_t s = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  return s * kSecond + ts.tv_nsec;
}

timespec TimespecOf(int64_t ns) {
  ns = std::max<int64_t>(0, ns);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / kSecond);
  ts.tv_nsec = static_cast<long>(ns % kSecond);
  return ts;
}

int PollMillis(int64_t ns) {
  const int64_t ms = (std::max<int64_t>(0, ns) + kMs - 1) / kMs;
  return static_cast<int>(std::clamp<int64_t>(ms, 1, INT_MAX));
}

}  // namespace host
