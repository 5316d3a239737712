// Times Kestrum and a reference tool doing the same work, alternating one run of each
// (A B A B ...) so that drift of the machine (frequency, cache, other load) falls on both
// alike, and prints the medians, the spread and the ratio of the medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::bench {

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread spread_of(std::vector<double> seconds) {
  std::ranges::sort(seconds);
  const std::size_t n = seconds.size();
  const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  return {median, seconds.front(), seconds.back()};
}

// Each function does the work once and answers false when it failed (the comparison is
// then abandoned). `bytes`, when not 0, adds the throughput of each side.
// Returns the ratio of the medians, ours / reference (below 1: ours is faster), or -1.
inline double run_interleaved(const std::string& label, int rounds, const std::function<bool()>& ours,
                              const std::function<bool()>& reference, double bytes = 0) {
  std::vector<double> ours_seconds;
  std::vector<double> reference_seconds;
  const auto timed = [](const std::function<bool()>& work, std::vector<double>& into) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return false;
    into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
  };
  for (int round = 0; round < rounds; ++round) {
    if (!timed(ours, ours_seconds) || !timed(reference, reference_seconds)) {
      std::printf("%s: a run failed, no comparison\n", label.c_str());
      return -1;
    }
  }
  const Spread a = spread_of(ours_seconds);
  const Spread b = spread_of(reference_seconds);
  const auto line = [&](const char* side, const Spread& s) {
    std::printf("  %-9s median %9.3f ms  (min %9.3f, max %9.3f)", side, s.median * 1e3, s.min * 1e3, s.max * 1e3);
    if (bytes > 0) std::printf("  %8.1f MiB/s", bytes / s.median / (1024.0 * 1024.0));
    std::printf("\n");
  };
  std::printf("%s, %d interleaved rounds\n", label.c_str(), rounds);
  line("ours", a);
  line("reference", b);
  const double ratio = a.median / b.median;
  std::printf("  ratio of medians ours / reference: %.3f\n", ratio);
  std::fflush(stdout);
  return ratio;
}

}  // namespace kestrum::bench
