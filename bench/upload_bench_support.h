// What the upload benchmarks share: a random file, process memory and CPU readings, a timed
// curl run, and the interleaved series of ours and curl with its printed comparison.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrum::bench {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

inline void write_random_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(42);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  for (std::uint64_t written = 0; written < size; written += kMiB) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(kMiB, size - written)));
  }
}

// A /proc/<pid>/status figure in KiB ("VmHWM", "VmRSS"); 0 once the process is gone.
inline long status_kib(const std::string& pid, std::string_view field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

// Clears this process's peak so that the next reading covers only what runs from now on.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU seconds this process has used so far (client and the in-process server alike).
inline double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Wall and CPU seconds of one run; CPU covers both ends, the server being in this process.
struct Timing {
  double wall = -1;  // below 0: the run failed
  double cpu = 0;
};

// Runs curl with `args` (args[0] is "curl"); its peak memory goes to `peak_kib`.
inline Timing timed_curl(std::vector<std::string> args, long& peak_kib) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return {};
  // Sampled while it runs: getrusage would charge curl with the memory it shared with us
  // before it executed.
  int status = 0;
  rusage child_usage{};
  while (wait4(child, &status, WNOHANG, &child_usage) == 0) {
    peak_kib = std::max(peak_kib, status_kib(std::to_string(child), "VmHWM:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {elapsed,
          process_cpu_seconds() - cpu_before + seconds_of(child_usage.ru_utime) + seconds_of(child_usage.ru_stime)};
}

using UploadRun = std::function<Timing(const std::filesystem::path& path, std::uint64_t size)>;
using CurlRun = std::function<Timing(const std::filesystem::path& path, std::uint64_t size, long& peak_kib)>;

// For 25 and 250 MiB files in `dir`: one warm-up of each, then `runs` pairs (ours, curl)
// interleaved; prints medians and spread, throughput and CPU ratios, and peak memory growth.
inline int run_interleaved(int runs, const std::filesystem::path& dir, const char* ours_name, const char* curl_name,
                           const UploadRun& ours_run, const CurlRun& curl_run) {
  long curl_peak_kib = 0;
  for (const std::uint64_t size : {25 * kMiB, 250 * kMiB}) {
    const auto path = dir / ("upload-" + std::to_string(size) + ".bin");
    write_random_file(path, size);
    // One of each first, so that the file is in the page cache for both.
    if (ours_run(path, size).wall < 0 || curl_run(path, size, curl_peak_kib).wall < 0) return 1;
    reset_peak();
    const long rss_before = status_kib("self", "VmRSS:");
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> ratios;      // per pair: our throughput over curl's
    std::vector<double> cpu_ratios;  // per pair: CPU seconds of ours over curl's, both ends counted
    for (int i = 0; i < runs; ++i) {
      const Timing a = ours_run(path, size);
      const Timing b = curl_run(path, size, curl_peak_kib);
      if (a.wall < 0 || b.wall < 0) return 1;
      ours.push_back(a.wall);
      reference.push_back(b.wall);
      ratios.push_back(b.wall / a.wall);
      cpu_ratios.push_back(a.cpu / b.cpu);
    }
    const long growth_kib = status_kib("self", "VmHWM:") - rss_before;
    const double mib = static_cast<double>(size) / static_cast<double>(kMiB);
    const auto rate = [&](double seconds) { return mib / seconds; };
    std::printf("%4.0f MiB  %s median %7.1f MiB/s (%.1f-%.1f)   %s median %7.1f MiB/s (%.1f-%.1f)\n", mib, ours_name,
                rate(median(ours)), rate(std::ranges::max(ours)), rate(std::ranges::min(ours)), curl_name,
                rate(median(reference)), rate(std::ranges::max(reference)), rate(std::ranges::min(reference)));
    std::printf("          throughput ratio ours/curl: median %.3f (pairs %.3f-%.3f, %d pairs)\n", median(ratios),
                std::ranges::min(ratios), std::ranges::max(ratios), runs);
    std::printf("          CPU time ratio ours/curl (client and server): median %.3f (pairs %.3f-%.3f)\n",
                median(cpu_ratios), std::ranges::min(cpu_ratios), std::ranges::max(cpu_ratios));
    std::printf("          peak memory above the resident set before the runs: %.1f MiB (server included)\n",
                static_cast<double>(growth_kib) / 1024.0);
  }
  std::printf("curl peak resident set: %.1f MiB\n", static_cast<double>(curl_peak_kib) / 1024.0);
  return 0;
}

}  // namespace kestrum::bench
