#pragma once
// The two figures the side-by-side latency benchmarks report for a series of
// round trips: the median and the 99th percentile, in microseconds.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Stats {
  double median_us = 0;
  double p99_us = 0;
};

// Median (mean of the two middle values for an even count) and the 99th
// percentile by nearest rank.
inline Stats stats_of(std::vector<double> micros) {
  Stats s;
  if (micros.empty()) return s;
  std::sort(micros.begin(), micros.end());
  const std::size_t n = micros.size();
  s.median_us = n % 2 == 1 ? micros[n / 2] : (micros[n / 2 - 1] + micros[n / 2]) / 2;
  const auto rank = static_cast<std::size_t>((99 * n + 99) / 100);  // ceil(0.99 n)
  s.p99_us = micros[std::min(n, std::max<std::size_t>(rank, 1)) - 1];
  return s;
}

}  // namespace bench
