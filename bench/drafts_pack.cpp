// Packing a folder of about 200 MB of source text into the upload archive, beside
// `zip -r -6 -q` of the same tree. The tree is made of copies of the system headers.
#include <benchmark/benchmark.h>

#include "drafts_bench_support.h"
#include "files/draft_from_paths.h"
#include "files/pack.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTreeBytes = 200'000'000;
constexpr std::uint64_t kFileBytes = 100'000;  // keeps the tree well under the 10,000-file limit

struct Tree {
  kestrum::testing::TempDir scratch;
  fs::path folder = scratch.path() / "sources";
  fs::path drafts = scratch.path() / "drafts";
  kestrum::PreparedDraft prepared;
  std::uint64_t bytes = 0;

  Tree() {
    bytes = kestrum::bench::write_text_tree(folder, kTreeBytes, kFileBytes);
    kestrum::DraftStore store;
    auto draft = kestrum::draft_from_paths(store, {folder.string()});
    if (!draft) throw std::runtime_error(draft.error().debug_string());
    prepared = kestrum::find_draft(store, draft->id).value();
  }
};

Tree& tree() {
  static Tree instance;
  return instance;
}

void BM_PackFolder200MB(benchmark::State& state) {
  Tree& t = tree();
  std::uint64_t archive_bytes = 0;
  for (auto _ : state) {
    auto file = kestrum::prepare_upload_file(t.drafts, t.prepared);
    if (!file) {
      state.SkipWithError(file.error().debug_string().c_str());
      return;
    }
    archive_bytes = file->size;
    state.PauseTiming();
    fs::remove_all(file->path.parent_path());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
  state.counters["archive_bytes"] = static_cast<double>(archive_bytes);
  state.counters["files"] = static_cast<double>(t.prepared.sources.size());
}
BENCHMARK(BM_PackFolder200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ZipCommand200MB(benchmark::State& state) {
  kestrum::bench::run_reference_zip(state, tree().folder, tree().scratch.path() / "reference.zip");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree().bytes));
}
BENCHMARK(BM_ZipCommand200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return kestrum::bench::run_with_ratio(argc, argv, "BM_PackFolder200MB", "BM_ZipCommand200MB");
}
