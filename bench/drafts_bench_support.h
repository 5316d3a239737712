// What the drafts benchmarks share: the reference `zip` run and the ratio printer.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_ratio.h"

namespace kestrum::bench {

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

}  // namespace kestrum::bench
