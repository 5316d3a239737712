// Times Kestrum and a reference tool doing the same work, alternating one run of each
// (A B A B ...) so that drift of the machine (frequency, cache, other load) falls on both
// alike, and prints the medians, the spread of the pairs' ratios and their median.
#pragma once

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace kestrum::bench {

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread spread_of(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// The CPUs this process may run on (the benchmarks are started under taskset; children
// inherit the mask, so both sides of a pair get the same CPUs).
inline int allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// The one line every benchmark ends with, for scripts and notes:
// "ratio NAME: X (spread A-B, N pairs, CPUs C)", X the median of the pairs' ratios; a
// `note` (where the far end ran, say) goes after the CPUs.
inline void print_ratio_line(const std::string& name, const std::vector<double>& pair_ratios,
                             const std::string& note = {}) {
  if (pair_ratios.empty()) return;
  const Spread r = spread_of(pair_ratios);
  std::printf("ratio %s: %.3f (spread %.3f-%.3f, %zu pairs, CPUs %d%s%s)\n", name.c_str(), r.median, r.min, r.max,
              pair_ratios.size(), allowed_cpus(), note.empty() ? "" : ", ", note.c_str());
  std::fflush(stdout);
}

// Runs a whole program to its end (in `folder` when one is given) with its output dropped;
// true when it exited 0.
inline bool run_process(const std::vector<std::string>& argv, const std::filesystem::path& folder = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01 /* O_WRONLY */, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01 /* O_WRONLY */, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each function does the work once and answers false when it failed (the comparison is
// then abandoned). `bytes`, when not 0, adds the throughput of each side. `name`, when not
// empty, is the name of the closing ratio line, and `note` is added to it.
// Returns the median of the pairs' ratios, ours / reference (below 1: ours is faster), or -1.
inline double run_interleaved(const std::string& label, int rounds, const std::function<bool()>& ours,
                              const std::function<bool()>& reference, double bytes = 0,
                              const std::string& name = {}, const std::string& note = {}) {
  std::vector<double> ours_seconds;
  std::vector<double> reference_seconds;
  std::vector<double> ratios;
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
    ratios.push_back(ours_seconds.back() / reference_seconds.back());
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
  print_ratio_line(name.empty() ? label : name, ratios, note);
  return spread_of(ratios).median;
}

}  // namespace kestrum::bench
