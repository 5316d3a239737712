// The page with thousands of rows, in Debian's Chromium (frontend/bench/page_scale.ts): the
// history of 10,000 rows opened and searched, and the review of the findings of a 4 MB
// base64 file, each beside a plain static list of the same rows' texts in the same browser,
// interleaved; then the renderer's memory for that review and for a 19 MB paste.
// This program makes the file, times the host's own scan of it (the figure the review is
// compared with), hands the page the host's report, and ends with the page's ratio lines.
// Usage: bench_page_scale [ROUNDS]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/draft_from_paths.h"
#include "interleaved.h"
#include "scanner/draft_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRawBytes = 3 * 1024 * 1024;  // 4 MiB once in base64
constexpr int kHostRuns = 5;

// What `base64` writes for random bytes: lines of 76 characters.
std::string base64_text(std::size_t raw_bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937_64 random(7);
  std::string text;
  std::size_t column = 0;
  for (std::size_t i = 0; i < raw_bytes; i += 3) {
    const std::uint32_t group = static_cast<std::uint32_t>(random() & 0xFFFFFF);
    for (int shift = 18; shift >= 0; shift -= 6) text += kDigits[(group >> shift) & 63];
    column += 4;
    if (column == 76) {
      text += '\n';
      column = 0;
    }
  }
  return text + '\n';
}

// Runs a program to its end with this process's output; true when it exited 0.
bool run_shown(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string rounds = argc > 1 ? argv[1] : "9";
  kestrum::testing::TempDir scratch;
  const fs::path file = scratch.path() / "payload.txt";
  std::ofstream(file, std::ios::binary) << base64_text(kRawBytes);

  kestrum::DraftStore store{.drafts_dir = scratch.path() / "drafts", .drafts = {}};
  auto draft = kestrum::draft_from_paths(store, {file.string()});
  if (!draft) throw std::runtime_error(draft.error().debug_string());
  const auto prepared = kestrum::find_draft(store, draft->id).value();

  std::vector<double> host_ms;
  std::string report_json;
  std::size_t findings = 0;
  for (int run = 0; run < kHostRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto report = kestrum::scan_draft_content(prepared, false);
    host_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!report) throw std::runtime_error(report.error().debug_string());
    findings = report->findings.size();
    if (run == 0) report_json = kestrum::scan_report_json_text(*report).value();
  }
  if (findings == 0) {
    std::printf("host: the scan found nothing, no comparison\n");
    return 1;
  }
  const double host_median = kestrum::bench::spread_of(host_ms).median;
  std::printf("host: scan of a %.1f MiB base64 file, %zu findings: median %.1f ms of %d runs (CPUs %d)\n",
              static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0), findings, host_median, kHostRuns,
              kestrum::bench::allowed_cpus());
  std::fflush(stdout);
  const fs::path report_file = scratch.path() / "report.json";
  std::ofstream(report_file, std::ios::binary) << report_json;

  ::setenv("KESTRUM_PAGE_DIST", KESTRUM_PAGE_DIST, 0);
  const std::string frontend = KESTRUM_FRONTEND_DIR;
  return run_shown({frontend + "/node_modules/.bin/vite-node", "--root", frontend, "-c", frontend + "/bench/vite.config.ts",
                    frontend + "/bench/page_scale.ts", "--", report_file.string(), std::to_string(host_median), rounds})
             ? 0
             : 1;
}
