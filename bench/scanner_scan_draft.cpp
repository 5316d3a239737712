// Scanning a draft of about 200 MB in some 1,600 source files with every CPU the process may
// use, beside the same scan on one of those CPUs (the report is the same). Sides run
// interleaved; the ratio is all CPUs / one, so the speed-up is its inverse. Run it
// pinned, e.g. `taskset -c 0-7 bench_scanner_scan_draft`.
#include <sched.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "core/cpus.h"
#include "drafts_bench_support.h"
#include "files/draft_from_paths.h"
#include "interleaved.h"
#include "scanner/draft_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTreeBytes = 200'000'000;
constexpr std::uint64_t kFileBytes = 97'000;
constexpr int kRounds = 9;

// Runs `work` on a thread allowed on one CPU, so that the scan inside uses one thread.
void on_one_cpu(const std::function<void()>& work) {
  std::thread([&] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("no affinity");
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("cannot pin");
    work();
  }).join();
}

// The timed work: the scan itself (the report's JSON is written once, to compare).
bool scan_only(const kestrum::PreparedDraft& draft) { return kestrum::scan_draft_content(draft, false).has_value(); }

std::string scan_once(const kestrum::PreparedDraft& draft) {
  auto report = kestrum::scan_draft_content(draft, false);
  if (!report) throw std::runtime_error(report.error().debug_string());
  report->duration_ms = 0;
  return kestrum::scan_report_to_json(*report).dump();
}

}  // namespace

int main() {
  kestrum::testing::TempDir scratch;
  const fs::path folder = scratch.path() / "sources";
  const std::uint64_t bytes = kestrum::bench::write_text_tree(
      folder, kTreeBytes, kFileBytes, "\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n");
  kestrum::DraftStore store{.drafts_dir = scratch.path() / "drafts", .drafts = {}};
  auto draft = kestrum::draft_from_paths(store, {folder.string()});
  if (!draft) throw std::runtime_error(draft.error().debug_string());
  const auto prepared = kestrum::find_draft(store, draft->id).value();
  const std::size_t cpus = kestrum::usable_cpu_count();
  std::printf("draft: %zu files, %.1f MB; %zu CPUs available\n", prepared.sources.size(), bytes / 1e6, cpus);

  std::string parallel_report, single_report;
  on_one_cpu([&] { single_report = scan_once(prepared); });
  parallel_report = scan_once(prepared);
  std::printf("reports identical: %s\n", parallel_report == single_report ? "yes" : "NO");

  // Ours: every CPU; reference: the same scan on one.
  const double ratio = kestrum::bench::run_interleaved(
      "scan of the draft, all CPUs / one CPU", kRounds, [&] { return scan_only(prepared); },
      [&] {
        bool done = false;
        on_one_cpu([&] { done = scan_only(prepared); });
        return done;
      },
      static_cast<double>(bytes), "scanner_scan_draft_speedup");
  return parallel_report == single_report && ratio > 0 ? 0 : 1;
}
