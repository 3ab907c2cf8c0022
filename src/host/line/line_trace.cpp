/*
 * Stateless helpers that spell bytes, counts and nanosecond spans as text.
 */
#include "host/line/line_trace.h"

#include <cstdio>

#include "rigsim/ft757_model.h"

namespace host {

std::string HexOf(const std::vector<uint8_t>& bytes) { return rigsim::HexBytes(bytes.data(), bytes.size()); }

std::string CountOf(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string SecondsOf(int64_t ns) {
  char buf[32];
  // %g drops trailing zeros and keeps six significant digits: 1500000000 ns gives "1.5 s".
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ns) / 1e9);
  return buf;
}

}  // namespace host
