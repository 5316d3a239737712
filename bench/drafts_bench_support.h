// What the drafts benchmarks share: a private scratch folder and the reference `zip` run.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestrum::bench {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Times `zip -r -6 -q` of `folder` (run from its parent, as a user would) into `archive`.
inline void run_reference_zip(benchmark::State& state, const std::filesystem::path& folder,
                              const std::filesystem::path& archive) {
  std::string command = "cd '" + folder.parent_path().string() + "' && zip -r -6 -q '" + archive.string() + "' '" +
                        folder.filename().string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(archive);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("zip failed");
      return;
    }
  }
  state.counters["archive_bytes"] = static_cast<double>(std::filesystem::file_size(archive));
}

// Mean seconds per iteration of a finished benchmark run, kept to print the ratio.
struct Timings {
  double ours = 0;
  double zip = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(Timings& timings, std::string ours_prefix, std::string zip_prefix)
      : ConsoleReporter(OO_Tabular), timings_(timings), ours_(std::move(ours_prefix)), zip_(std::move(zip_prefix)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      std::string name = run.benchmark_name();
      if (name.starts_with(ours_)) timings_.ours = seconds;
      if (name.starts_with(zip_)) timings_.zip = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Timings& timings_;
  std::string ours_;
  std::string zip_;
};

inline int run_with_ratio(int argc, char** argv, const char* ours, const char* zip) {
  benchmark::Initialize(&argc, argv);
  Timings timings;
  RatioReporter reporter(timings, ours, zip);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (timings.ours > 0 && timings.zip > 0) {
    std::printf("ratio %s / %s: %.3f (%.3f s vs %.3f s)\n", ours, zip, timings.ours / timings.zip, timings.ours,
                timings.zip);
  }
  return 0;
}

}  // namespace kestrum::bench
