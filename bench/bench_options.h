// The options the end-to-end benchmarks share: --seconds=S for each timed
// window and --samples=N for each latency figure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace bench {

struct WindowOptions {
  double seconds;
  int samples;
};

// The options from the command line over `defaults`; nullopt, after a
// message on standard error, when they are wrong.
inline std::optional<WindowOptions> ParseWindowOptions(int argc, char** argv, const char* name,
                                                       WindowOptions defaults) {
  WindowOptions o = defaults;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      o.seconds = std::atof(arg.c_str() + 10);
    } else if (arg.rfind("--samples=", 0) == 0) {
      o.samples = std::atoi(arg.c_str() + 10);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds=S] [--samples=N]\n", argv[0]);
      return std::nullopt;
    }
  }
  if (o.seconds <= 0 || o.samples <= 0) {
    std::fprintf(stderr, "%s: --seconds and --samples must be positive\n", name);
    return std::nullopt;
  }
  return o;
}

}  // namespace bench
