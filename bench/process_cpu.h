// A process's CPU time so far, user and system, from /proc: what a server
// in a process of its own (vorad, Hamlib's rigctld) spent.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

inline int64_t ProcessCpuNanos(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After the name in parentheses: state (field 3) on, utime and stime
  // are fields 14 and 15, in clock ticks.
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) stime = std::atoll(f.c_str());
  }
  return (utime + stime) * 1'000'000'000LL / sysconf(_SC_CLK_TCK);
}

}  // namespace bench
