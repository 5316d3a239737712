// Packing a folder of about 200 MB of source text into the upload archive, beside
// `zip -r -6 -q` of the same tree. The tree is made of copies of the system headers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "drafts_bench_support.h"
#include "files/draft_from_paths.h"
#include "files/pack.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTreeBytes = 200'000'000;
constexpr std::uint64_t kFileBytes = 100'000;  // keeps the tree well under the 10,000-file limit

std::vector<std::string> header_texts() {
  std::vector<fs::path> headers;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator("/usr/include", error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".h") headers.push_back(it->path());
  }
  std::ranges::sort(headers);
  std::vector<std::string> texts;
  for (const auto& header : headers) {
    std::ifstream in(header, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!content.str().empty()) texts.push_back(content.str());
  }
  if (texts.empty()) throw std::runtime_error("no headers under /usr/include");
  return texts;
}

struct Tree {
  kestrum::testing::TempDir scratch;
  fs::path folder = scratch.path() / "sources";
  fs::path drafts = scratch.path() / "drafts";
  kestrum::PreparedDraft prepared;
  std::uint64_t bytes = 0;

  Tree() {
    auto texts = header_texts();
    std::size_t next = 0;
    for (int file = 0; bytes < kTreeBytes; ++file) {
      fs::path sub = folder / ("part" + std::to_string(file / 50));
      fs::create_directories(sub);
      std::string content;
      while (content.size() < kFileBytes) content += texts[next++ % texts.size()];
      std::ofstream(sub / ("headers" + std::to_string(file) + ".h"), std::ios::binary) << content;
      bytes += content.size();
    }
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
