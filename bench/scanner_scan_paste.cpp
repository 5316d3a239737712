// A pasted log scanned whole beside the same bytes dropped as text files, so that a long
// paste costs per byte what files cost. Run it pinned, e.g.
// `taskset -c 0-5 bench_scanner_scan_paste`.
//
// For a log of 19 MiB and one of 100 MiB (service log lines: timestamps, request ids,
// paths, durations, now and then a token or a key), the scan phase of the draft made from
// the pasted text beside the scan of the draft of a folder holding the same bytes cut at
// line ends into files of under 8 MiB (each under the text file scan limit), interleaved.
// The ratio is paste / files: above 1, the paste costs more per byte.
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/cpus.h"
#include "files/draft_from_paths.h"
#include "files/draft_from_text.h"
#include "interleaved.h"
#include "scanner/draft_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 8 << 20;
constexpr int kRounds = 7;

std::string random_chars(std::mt19937_64& random, std::size_t count, std::string_view alphabet) {
  std::string out(count, ' ');
  for (char& c : out) c = alphabet[random() % alphabet.size()];
  return out;
}

// About `bytes` of a service's log, in whole lines, with a key in its first line.
std::string service_log(std::size_t bytes, std::uint64_t seed) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  static constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::string_view kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
  static constexpr std::string_view kPaths[] = {"/api/v2/items", "/api/v2/users/me", "/health", "/static/app.js",
                                                "/api/v2/search?q=invoice", "/login"};
  std::mt19937_64 random(seed);
  std::string log = "2024-05-01T12:00:00.000Z WARN deploy key AKIAIOSFODNN7EXAMPLE left in the environment\n";
  log.reserve(bytes + 256);
  for (std::uint64_t n = 1; log.size() < bytes; ++n) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2024-05-01T%02u:%02u:%02u.%03uZ ", static_cast<unsigned>(n / 3'600'000 % 24),
                  static_cast<unsigned>(n / 60'000 % 60), static_cast<unsigned>(n / 1000 % 60),
                  static_cast<unsigned>(n % 1000));
    log += stamp;
    log += kLevels[random() % std::size(kLevels)];
    log += " http request " + random_chars(random, 32, kHex) + " GET ";
    log += kPaths[random() % std::size(kPaths)];
    log += " status=" + std::to_string(200 + random() % 4 * 100) + " in " + std::to_string(random() % 900) + " ms";
    switch (random() % 50) {
      case 0:
        log += " session token=" + random_chars(random, 24, kAlnum);
        break;
      case 1:
        log += " trace " + random_chars(random, 40, kAlnum) + "+" + random_chars(random, 8, kAlnum);
        break;
      case 2:
        log += " trace_id=" + random_chars(random, 32, kHex);
        break;
      case 3:
        log += " user agent Mozilla/5.0 (X11; Linux x86_64) l\u2019\u00e9t\u00e9\u2026";
        break;
      default:
        break;
    }
    log += '\n';
  }
  return log;
}

// `log` cut at line ends into files of under kFileBytes under `folder`.
void write_as_files(const std::string& log, const fs::path& folder) {
  fs::create_directories(folder);
  std::size_t begin = 0;
  for (int n = 0; begin < log.size(); ++n) {
    std::size_t end = std::min(log.size(), begin + kFileBytes - 1);
    if (end < log.size()) end = log.rfind('\n', end - 1) + 1;
    char name[32];
    std::snprintf(name, sizeof name, "service-%02d.log", n);
    std::ofstream(folder / name, std::ios::binary).write(log.data() + static_cast<std::ptrdiff_t>(begin),
                                                           static_cast<std::streamsize>(end - begin));
    begin = end;
  }
}

struct Drafts {
  kestrum::PreparedDraft paste;
  kestrum::PreparedDraft files;
};

Drafts drafts_of(kestrum::DraftStore& store, const std::string& log, const fs::path& folder) {
  write_as_files(log, folder);
  auto paste = kestrum::draft_from_text(store, log, std::string("service.log"));
  auto files = kestrum::draft_from_paths(store, {folder.string()});
  if (!paste) throw std::runtime_error(paste.error().debug_string());
  if (!files) throw std::runtime_error(files.error().debug_string());
  return {kestrum::find_draft(store, paste->id).value(), kestrum::find_draft(store, files->id).value()};
}

std::size_t findings_of(const kestrum::PreparedDraft& draft) {
  auto report = kestrum::scan_draft_content(draft, false);
  if (!report) throw std::runtime_error(report.error().debug_string());
  if (!report->limitations.empty()) throw std::runtime_error("a limitation: " + report->limitations.front());
  return report->findings.size();
}

bool scan(const kestrum::PreparedDraft& draft) { return kestrum::scan_draft_content(draft, false).has_value(); }

// The two sides for a log of about `mib` MiB; false when a run failed or they disagree.
bool compare(const fs::path& scratch, std::size_t mib) {
  const std::string log = service_log(mib << 20, mib);
  kestrum::DraftStore store{.drafts_dir = scratch / "drafts", .drafts = {}};
  const Drafts drafts = drafts_of(store, log, scratch / ("log-" + std::to_string(mib)));
  const std::size_t paste_findings = findings_of(drafts.paste);
  const std::size_t file_findings = findings_of(drafts.files);
  std::printf("log of %.1f MiB: pasted, %zu findings; as %zu files, %zu findings\n",
              static_cast<double>(log.size()) / (1 << 20), paste_findings, drafts.files.sources.size(), file_findings);
  if (paste_findings != file_findings) {
    std::printf("the paste and the files do not give the same findings\n");
    return false;
  }
  const std::string name = "scanner_scan_paste_" + std::to_string(mib) + "mib";
  return kestrum::bench::run_interleaved(
             "scan of a " + std::to_string(mib) + " MiB log, pasted / as files", kRounds,
             [&] { return scan(drafts.paste); }, [&] { return scan(drafts.files); }, static_cast<double>(log.size()),
             name) > 0;
}

}  // namespace

int main() {
  kestrum::testing::TempDir scratch;
  std::printf("%zu CPUs available\n", kestrum::usable_cpu_count());
  const bool small = compare(scratch.path(), 19);
  const bool large = compare(scratch.path(), 100);
  return small && large ? 0 : 1;
}
