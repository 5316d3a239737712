// Comparing two ways of doing the same work in one run: the sides take turns (A B A B ...)
// so that drift of the machine (other load, caches, clock) favours neither, and each
// side's median and spread are printed with the ratio of the medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::bench {

struct Side {
  std::string name;
  std::function<void()> run;
};

struct SideTimes {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline SideTimes summarise(std::vector<double> seconds) {
  std::ranges::sort(seconds);
  const std::size_t n = seconds.size();
  const double median = n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  return {median, seconds.front(), seconds.back()};
}

// Runs each side once to warm up, then `rounds` times in turn; prints the medians and
// returns a's median over b's.
inline double compare_interleaved(int rounds, const Side& a, const Side& b) {
  a.run();
  b.run();
  std::vector<double> times_a, times_b;
  auto timed = [](const Side& side) {
    const auto start = std::chrono::steady_clock::now();
    side.run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int round = 0; round < rounds; ++round) {
    times_a.push_back(timed(a));
    times_b.push_back(timed(b));
  }
  const SideTimes sa = summarise(times_a), sb = summarise(times_b);
  for (const auto& [side, times] : {std::pair{&a, sa}, std::pair{&b, sb}}) {
    std::printf("%-28s median %8.3f s  (min %.3f, max %.3f, %d runs)\n", side->name.c_str(), times.median, times.min,
                times.max, rounds);
  }
  const double ratio = sa.median / sb.median;
  std::printf("ratio %s / %s: %.3f\n", a.name.c_str(), b.name.c_str(), ratio);
  return ratio;
}

}  // namespace kestrum::bench
