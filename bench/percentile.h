// The p-th percentile (0 to 100) of the benchmarks' samples, interpolated
// between the two nearest; 0 for no samples.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = p / 100.0 * static_cast<double>(v.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, v.size() - 1);
  return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

}  // namespace bench
