// The program's one clock: monotonic nanoseconds, read here and nowhere
// else, and the few units every room counts time in.
//
// Everything on the host side that stamps or schedules (the wait, the
// lines to the rigs and their deadlines, the trace, the terminal's end)
// takes its times from MonotonicNow(), so that they all compare. The
// modelled PC gets the same clock through pc::Host::Now().
#pragma once

#include <time.h>

#include <cstdint>

namespace host {

inline constexpr int64_t kMs = 1'000'000;          // ns in a millisecond
inline constexpr int64_t kSecond = 1'000'000'000;  // ns in a second

// CLOCK_MONOTONIC in ns.
int64_t MonotonicNow();

// The local wall-clock time of day, in ns since midnight.
int64_t WallNanosSinceMidnight();

// `ns` (0 when negative) as the timespec ppoll() and nanosleep() take.
timespec TimespecOf(int64_t ns);

// `ns` rounded up to whole milliseconds for poll(), at least 1.
int PollMillis(int64_t ns);

}  // namespace host
