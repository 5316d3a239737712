// Packing a mixed folder of about 200 MB (source text, pictures, archives, random data)
// into the upload archive, as a whole process, beside `zip -r -6 -q` of the same folder;
// also the peak memory of each side. Run it pinned, e.g. `taskset -c 0-1 bench_drafts_pack`.
#include <cstdio>

#include "drafts_bench_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

int main() {
  kestrum::testing::TempDir scratch;
  const fs::path folder = scratch.path() / "shared";
  const std::uint64_t bytes = kestrum::bench::write_mixed_tree(folder, 200'000'000);
  kestrum::bench::PackComparison pack{.pack_once = kestrum::bench::sibling_program("bench_pack_once"),
                                      .folder = folder,
                                      .scratch = scratch.path()};
  std::printf("tree: %.1f MB\n", static_cast<double>(bytes) / 1e6);
  pack.measure_peaks();
  kestrum::bench::print_pack_summary(pack);
  const double ratio = kestrum::bench::run_interleaved(
      "pack of a 200 MB mixed folder / zip -r -6 -q", 5, [&] { return pack.ours(); }, [&] { return pack.zip(); },
      static_cast<double>(bytes), "drafts_pack_mixed_200MB");
  return ratio > 0 ? 0 : 1;
}
