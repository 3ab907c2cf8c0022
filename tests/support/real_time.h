// For the tests that wait on the real world (ptys, sockets, child
// processes): they wait for a condition, and the bound on that wait is only
// how long a failing test takes to say so. The tests share the machine with
// a parallel build, other test programs and the sanitizers, so the bound is
// far above anything a passing test needs.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace testsupport {

inline constexpr std::chrono::milliseconds kRealTimeBound{60'000};

// Waits until `fd` is readable (or reports a hang-up), at most the bound.
inline bool WaitReadable(int fd, std::chrono::milliseconds bound = kRealTimeBound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r == 1) return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace testsupport
