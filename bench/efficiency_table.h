// The efficiency tables of the transfer benchmarks: a column for each bit
// error rate, each cell the median, the least and the failures over several
// seeds (a failed transfer counting as 0).
#pragma once

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

namespace qrv::bench {

// The two lines of column heads, each after what the caller printed before it.
inline void print_rate_heads(std::span<const double> bit_error_rates) {
  for (double ber : bit_error_rates) {
    char head[32];
    std::snprintf(head, sizeof head, ber == 0 ? "clean" : "ber %g", ber);
    std::printf(" | %-22s", head);
  }
}
inline void print_cell_heads(std::size_t columns) {
  for (std::size_t i = 0; i < columns; ++i)
    std::printf(" | %6s %6s %8s", "median", "min", "failed");
}

// Prints one cell; returns its median.
inline double print_cell(std::vector<double> efficiencies, int failed) {
  std::sort(efficiencies.begin(), efficiencies.end());
  const std::size_t n = efficiencies.size();
  const double median =
      n % 2 == 1 ? efficiencies[n / 2] : (efficiencies[n / 2 - 1] + efficiencies[n / 2]) / 2;
  char failures[32];
  std::snprintf(failures, sizeof failures, "%d/%zu", failed, n);
  std::printf(" | %6.3f %6.3f %8s", median, efficiencies.front(), failures);
  std::fflush(stdout);
  return median;
}

}  // namespace qrv::bench
