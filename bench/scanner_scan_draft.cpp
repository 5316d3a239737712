// How the scanner scales with the CPUs, in two parts; each ratio is all CPUs / one, so the
// speed-up is its inverse, and sides run interleaved. Run it pinned, e.g.
// `taskset -c 0-5 bench_scanner_scan_draft`.
//
// - scanner_scan_draft_speedup: the scan phase alone, in this process, of a draft of about
//   200 MB of system headers joined into some 2,000 files of 97 kB, with every CPU the
//   process may use beside the same scan on one of them (the report is the same).
// - draft_and_scan_speedup: what a user waits for after dropping a folder, as a whole
//   process (child/draft_scan_once.cpp: the draft and its JSON, the scan and its report's
//   JSON), on a folder of real source files copied from the machine (headers, Python,
//   JavaScript, the project's own sources: thousands of files of a few kB to a few hundred),
//   on every CPU of the benchmark beside the same process on the first of them.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "core/cpus.h"
#include "core/json.h"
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
constexpr std::uint64_t kSourceTreeBytes = 200'000'000;
constexpr std::size_t kSourceTreeFiles = 9'000;  // below the draft's 10,000 files
constexpr int kProcessRounds = 5;

// The CPUs of this process as a taskset list, and the first of them.
std::pair<std::string, std::string> cpu_lists() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("no affinity");
  std::string all;
  std::string first;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    all += (all.empty() ? "" : ",") + std::to_string(cpu);
    if (first.empty()) first = std::to_string(cpu);
  }
  return {all, first};
}

// Runs a program to its end with its output in `output`; true when it exited 0.
bool run_to_file(const std::vector<std::string>& command, const fs::path& output) {
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The whole draft-and-scan process on all the CPUs beside one; false when a run failed.
bool compare_draft_and_scan(const fs::path& scratch) {
  const fs::path folder = scratch / "checkout";
  std::vector<fs::path> roots = {"/usr/include", "/usr/lib/python3", "/usr/lib/python3.11", "/usr/lib/node_modules",
                                 fs::path(KESTRUM_SOURCE_DIR) / "src",
                                 fs::path(KESTRUM_SOURCE_DIR) / "frontend" / "node_modules"};
  const auto tree = kestrum::bench::copy_source_tree(folder, roots, kSourceTreeBytes, kSourceTreeFiles);
  const auto [all, first] = cpu_lists();
  const auto command = [&](const std::string& cpus) {
    fs::remove_all(scratch / "process-drafts");
    return std::vector<std::string>{"taskset",
                                    "-c",
                                    cpus,
                                    kestrum::bench::sibling_program("bench_draft_scan_once").string(),
                                    folder.string(),
                                    (scratch / "process-drafts").string()};
  };
  // One run of each first (the tree then sits in the page cache for both), kept to count.
  const fs::path output = scratch / "draft-scan.json";
  if (!run_to_file(command(first), output) || !run_to_file(command(all), output)) {
    std::printf("draft_and_scan: a warm-up run failed\n");
    return false;
  }
  std::ifstream printed(output);
  std::string draft_json, report_json;
  std::getline(printed, draft_json);
  std::getline(printed, report_json);
  const auto report = kestrum::Json::parse(report_json, nullptr, false);
  const std::size_t findings = report.is_object() ? report["findings"].size() : 0;
  std::printf("real source tree: %zu files, %.1f MB; %zu findings\n", tree.files, tree.bytes / 1e6, findings);
  return kestrum::bench::run_interleaved(
             "draft and scan of the tree as a process, CPUs " + all + " / CPU " + first, kProcessRounds,
             [&] { return kestrum::bench::run_process(command(all)); },
             [&] { return kestrum::bench::run_process(command(first)); }, static_cast<double>(tree.bytes),
             "draft_and_scan_speedup") > 0;
}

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
  return kestrum::scan_report_json_text(*report).value();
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
  const bool processes = compare_draft_and_scan(scratch.path());
  return parallel_report == single_report && ratio > 0 && processes ? 0 : 1;
}
