/*
 * Formats a line's settings as short text, showing the rate as an integer when the divisor divides
 * the clock evenly.
 */
#include "pc/line_settings.h"

#include <cstdio>

namespace pc {

std::string DescribeLine(const LineSettings& s) {
  if (s.divisor == 0) return "not set";
  char buf[48];
  const auto whole = static_cast<unsigned>(uart::kDivisorClockHz / s.divisor);
  const char* stops = s.stop_bits == 2 ? (s.data_bits == 5 ? "1.5" : "2") : "1";
  // Divisor 96 prints 1200; 1047 leaves a remainder and prints 110.0.
  if (uart::kDivisorClockHz % s.divisor == 0)
    std::snprintf(buf, sizeof buf, "%u %u%c%s", whole, s.data_bits, s.parity, stops);
  else
    std::snprintf(buf, sizeof buf, "%.1f %u%c%s", s.Baud(), s.data_bits, s.parity, stops);
  return buf;
}

}  // namespace pc
