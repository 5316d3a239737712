// Drafting and packing a folder of 10,000 small source files, as a whole process, beside
// `zip -r -6 -q` of the same folder: the same work on both sides (walk, read, deflate,
// write an archive). Run it pinned, e.g. `taskset -c 0 bench_drafts_prepare`.
#include <cstdio>
#include <fstream>

#include "drafts_bench_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

int main() {
  kestrum::testing::TempDir scratch;
  const fs::path folder = scratch.path() / "project";
  std::uint64_t bytes = 0;
  for (int i = 0; i < 100; ++i) {
    const fs::path sub = folder / ("module" + std::to_string(i));
    fs::create_directories(sub);
    for (int j = 0; j < 100; ++j) {
      const std::string text = "// file " + std::to_string(i * 100 + j) + "\nint value_" + std::to_string(j) + " = " +
                               std::to_string(i) + ";\n" + std::string(200, 'x') + "\n";
      std::ofstream(sub / ("source" + std::to_string(j) + ".cpp"), std::ios::binary) << text;
      bytes += text.size();
    }
  }
  kestrum::bench::PackComparison pack{.pack_once = kestrum::bench::sibling_program("bench_pack_once"),
                                      .folder = folder,
                                      .scratch = scratch.path()};
  pack.measure_peaks();
  kestrum::bench::print_pack_summary(pack);
  const double ratio = kestrum::bench::run_interleaved(
      "draft + pack of 10,000 small files / zip -r -6 -q", 15, [&] { return pack.ours(); },
      [&] { return pack.zip(); }, static_cast<double>(bytes), "drafts_prepare_10k_files");
  return ratio > 0 ? 0 : 1;
}
