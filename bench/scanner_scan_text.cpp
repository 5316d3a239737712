// scan_text on real source text (C and C++ headers) with planted secrets of every rule,
// beside the plain scan doing the same work (every pattern over the whole text with RE2,
// the entropy candidates against every rule span, the same findings and fingerprints).
// The two lists are checked equal first. Run it pinned, e.g. `taskset -c 0 bench_scanner_scan_text`.
#include <cstdio>

#include "../tests/scanner/reference_scanner.h"
#include "../tests/scanner/scan_corpus.h"
#include "interleaved.h"
#include "scanner/text_scan.h"

int main() {
  const std::string text = kestrum::testing::with_planted_secrets(kestrum::testing::source_corpus(4'000'000), 400, 7);
  const auto ours = kestrum::scan_text("draft", "file.txt", text, true);
  const auto plain = kestrum::testing::reference_scan_text("draft", "file.txt", text, true);
  std::printf("text: %.1f MiB, %zu findings, same as the plain scan: %s\n",
              static_cast<double>(text.size()) / (1 << 20), ours.size(), ours == plain ? "yes" : "NO");
  if (ours != plain) return 1;
  const double ratio = kestrum::bench::run_interleaved(
      "scan_text / plain RE2 scan of the same rules and text", 9,
      [&] { return kestrum::scan_text("draft", "file.txt", text, true).size() == ours.size(); },
      [&] { return kestrum::testing::reference_scan_text("draft", "file.txt", text, true).size() == ours.size(); },
      static_cast<double>(text.size()), "scanner_scan_text");
  return ratio > 0 ? 0 : 1;
}
