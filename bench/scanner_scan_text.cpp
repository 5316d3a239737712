// scan_text throughput on real source text (C and C++ headers) with planted secrets of
// every rule, with the full rule table and the entropy test.
#include <benchmark/benchmark.h>

#include "../tests/scanner/scan_corpus.h"
#include "scanner/redaction.h"
#include "scanner/text_scan.h"

namespace {

const std::string& corpus() {
  static const std::string text =
      kestrum::testing::with_planted_secrets(kestrum::testing::source_corpus(4'000'000), 400, 7);
  return text;
}

void BM_ScanText(benchmark::State& state) {
  const std::string& text = corpus();
  std::size_t findings = 0;
  for (auto _ : state) {
    auto result = kestrum::scan_text("draft", "file.txt", text, true);
    findings = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ScanText)->Unit(benchmark::kMillisecond);

// Redaction runs the same matching again and fingerprints every match.
void BM_RedactText(benchmark::State& state) {
  const std::string& text = corpus();
  const auto findings = kestrum::scan_text("draft", "file.txt", text, true);
  for (auto _ : state) {
    auto redacted = kestrum::redact_text(text, "file.txt", "draft", findings);
    benchmark::DoNotOptimize(redacted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
