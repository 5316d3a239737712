// Benchmarks here run Kestrum beside a reference tool in the same program and print how
// the two compare.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kestrum::bench {

// Mean seconds per iteration of the two runs compared.
struct Timings {
  double ours = 0;
  double reference = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(Timings& timings, std::string ours_prefix, std::string reference_prefix)
      : ConsoleReporter(OO_Tabular),
        timings_(timings),
        ours_(std::move(ours_prefix)),
        reference_(std::move(reference_prefix)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      std::string name = run.benchmark_name();
      if (name.starts_with(ours_)) timings_.ours = seconds;
      if (name.starts_with(reference_)) timings_.reference = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Timings& timings_;
  std::string ours_;
  std::string reference_;
};

// Runs the benchmarks of the program, printing the table as usual, then the wall-clock
// ratio of the first run named `ours...` to the first named `reference...` (below 1: faster).
inline int run_with_ratio(int argc, char** argv, const char* ours, const char* reference) {
  benchmark::Initialize(&argc, argv);
  Timings timings;
  RatioReporter reporter(timings, ours, reference);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (timings.ours > 0 && timings.reference > 0) {
    std::printf("ratio %s / %s: %.3f (%.3f s vs %.3f s)\n", ours, reference, timings.ours / timings.reference,
                timings.ours, timings.reference);
  }
  return 0;
}

}  // namespace kestrum::bench
