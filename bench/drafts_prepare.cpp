// Preparing a draft from a folder of 10,000 small files, beside `zip -r -6 -q` of the same tree.
#include <benchmark/benchmark.h>

#include <fstream>

#include "drafts_bench_support.h"
#include "files/draft_from_paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  kestrum::testing::TempDir scratch;
  fs::path folder = scratch.path() / "project";

  Tree() {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      fs::path sub = folder / ("module" + std::to_string(i));
      fs::create_directories(sub);
      for (int j = 0; j < 100; ++j) {
        text = "// file " + std::to_string(i * 100 + j) + "\nint value_" + std::to_string(j) + " = " +
               std::to_string(i) + ";\n" + std::string(200, 'x') + "\n";
        std::ofstream(sub / ("source" + std::to_string(j) + ".cpp"), std::ios::binary) << text;
      }
    }
  }
};

Tree& tree() {
  static Tree instance;
  return instance;
}

void BM_DraftFromPaths10kFiles(benchmark::State& state) {
  const std::vector<std::string> paths = {tree().folder.string()};
  for (auto _ : state) {
    kestrum::DraftStore store;
    auto draft = kestrum::draft_from_paths(store, paths);
    if (!draft || draft->entries.size() != 10'000) {
      state.SkipWithError("draft_from_paths failed");
      return;
    }
    benchmark::DoNotOptimize(draft);
  }
}
BENCHMARK(BM_DraftFromPaths10kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ZipCommand10kFiles(benchmark::State& state) {
  kestrum::bench::run_reference_zip(state, tree().folder, tree().scratch.path() / "reference.zip");
}
BENCHMARK(BM_ZipCommand10kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return kestrum::bench::run_with_ratio(argc, argv, "BM_DraftFromPaths10kFiles", "BM_ZipCommand10kFiles");
}
