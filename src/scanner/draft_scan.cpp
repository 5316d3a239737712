#include "scanner/draft_scan.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/parallel_indices.h"
#include "core/safe_open.h"
#include "files/file_names.h"
#include "files/text_file.h"
#include "scanner/archive_scan.h"
#include "scanner/saturating.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

// What one source adds to the report; sources are scanned apart and added in order.
using SourceScan = ArchiveScan;

bool has_zip_extension(const std::filesystem::path& path) {
  const std::optional<std::string> extension = file_extension(path);
  return extension && extension->size() == 3 && ascii_lowercase(*extension) == "zip";
}

SourceScan one_line(std::string line) {
  SourceScan scan;
  scan.limitations.push_back(std::move(line));
  scan.skipped_files = 1;
  return scan;
}

SourceScan scanned_text(std::string_view draft_id, std::string_view file_name, std::string_view text) {
  SourceScan scan;
  scan.findings = scan_text(draft_id, file_name, text, true);
  scan.scanned_files = 1;
  scan.scanned_bytes = text.size();
  return scan;
}

Result<SourceScan> scan_text_file(const PreparedDraft& draft, const FileSource& source) {
  // The size is judged before anything is read, on a descriptor that refuses links and
  // anything but a regular file; the text is read from that same descriptor.
  const OpenedFile opened = KESTRUM_TRY(open_regular_file(source.path));
  if (static_cast<std::uint64_t>(opened.status.st_size) > kTextReadLimit) {
    return one_line("Text scan limit reached: " + source.relative_path);
  }
  const std::string text = KESTRUM_TRY(read_text_file(opened, source.path, kTextReadLimit));
  return scanned_text(draft.draft.id, source.relative_path, text);
}

SourceScan scan_archive(const PreparedDraft& draft, const FileSource& source) {
  Result<ArchiveScan> archive = inspect_archive(draft.draft.id, source.path, source.relative_path);
  if (!archive) return one_line("Archive could not be safely inspected: " + source.relative_path);
  return std::move(*archive);
}

// The stable sort by compare_findings. A finding is some 200 bytes with five strings, and a
// long text has hundreds of thousands: their order is sorted as indices and each finding
// moved once, instead of moving findings at every step of a merge sort.
void sort_findings(std::vector<Finding>& findings) {
  if (std::is_sorted(findings.begin(), findings.end(), compare_findings)) return;
  std::vector<std::size_t> order(findings.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&findings](std::size_t a, std::size_t b) { return compare_findings(findings[a], findings[b]); });
  std::vector<Finding> sorted;
  sorted.reserve(findings.size());
  for (const std::size_t index : order) sorted.push_back(std::move(findings[index]));
  findings = std::move(sorted);
}

// The first entry of each relativePath: one look-up per source instead of a walk over
// every entry.
using EntryIndex = std::unordered_map<std::string_view, const DraftEntry*>;

EntryIndex index_entries(const Draft& draft) {
  EntryIndex index;
  index.reserve(draft.entries.size());
  for (const DraftEntry& entry : draft.entries) {
    if (entry.relative_path) index.try_emplace(*entry.relative_path, &entry);
  }
  return index;
}

Result<SourceScan> scan_source(const PreparedDraft& draft, const EntryIndex& entries, const DraftSource& source,
                               bool scan_archives) {
  Result<SourceScan> scan = [&]() -> Result<SourceScan> {
    // A pasted text is scanned whole, whatever its length: the text scan limit is a file's
    // size on disk, and a paste has already passed the draft's own size limit.
    if (const auto* text = std::get_if<TextSource>(&source)) {
      return scanned_text(draft.draft.id, text->name, text->content);
    }
    const auto& file = std::get<FileSource>(source);
    const auto found = entries.find(file.relative_path);
    if (found != entries.end() && found->second->is_text) return scan_text_file(draft, file);
    if (scan_archives && has_zip_extension(file.path)) return scan_archive(draft, file);
    return one_line("Content not inspected: " + file.relative_path);
  }();
  // Each source's findings are put in report order here, on the worker, so that the
  // report only has to merge runs that are already sorted.
  if (scan) sort_findings(scan->findings);
  return scan;
}

// Scans every source on the CPUs the process may use. Each result lands in its source's
// slot; after the first failure no later source is started, since the failure of the
// earliest source is what the scan returns.
std::vector<std::optional<Result<SourceScan>>> scan_sources(const PreparedDraft& draft, bool scan_archives) {
  const EntryIndex entries = index_entries(draft.draft);
  std::vector<std::optional<Result<SourceScan>>> results(draft.sources.size());
  run_indices_in_parallel(results.size(), [&](std::size_t index) {
    results[index] = scan_source(draft, entries, draft.sources[index], scan_archives);
    return results[index]->has_value();
  });
  return results;
}

// Findings of one file name within one source, already sorted by start.
struct Run {
  std::span<Finding> findings;
  std::string_view file_name() const { return findings.front().file_name; }
};

// The stable sort of every source's findings by compare_findings, made from runs that
// are sorted already: runs are ordered by file name (equal names keep source order) and
// runs of one name from several sources (a file selected twice) are merged by start,
// the earlier source first on equal starts.
std::vector<Finding> merge_sorted_runs(std::vector<std::vector<Finding>>& per_source) {
  // One source (a pasted text, a single file): its sorted findings are the merge.
  if (per_source.size() == 1) return std::move(per_source.front());
  std::vector<Run> runs;
  std::size_t total = 0;
  for (std::vector<Finding>& findings : per_source) {
    total += findings.size();
    for (std::size_t begin = 0; begin < findings.size();) {
      std::size_t end = begin + 1;
      while (end < findings.size() && findings[end].file_name == findings[begin].file_name) ++end;
      runs.push_back({std::span<Finding>(findings).subspan(begin, end - begin)});
      begin = end;
    }
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.file_name() < b.file_name(); });

  // Groups of runs of one file name, each with its place in the merged list; groups are
  // merged apart, on the CPUs the process may use, since none touches another's place.
  struct Group {
    std::size_t first_run;
    std::size_t end_run;
    std::size_t offset;
  };
  std::vector<Group> groups;
  std::size_t offset = 0;
  for (std::size_t first = 0; first < runs.size();) {
    std::size_t last = first + 1;
    while (last < runs.size() && runs[last].file_name() == runs[first].file_name()) ++last;
    groups.push_back({first, last, offset});
    for (std::size_t run = first; run < last; ++run) offset += runs[run].findings.size();
    first = last;
  }
  std::vector<Finding> merged;
  merged.reserve(total);
  // Tens of megabytes of slots made on this thread: their memory is faulted in on every
  // CPU first (some 15 µs a 4 KiB page: 70 ms on one thread for 85,000 findings).
  touch_pages_in_parallel(merged.data(), total * sizeof(Finding));
  merged.resize(total);
  const auto by_start = [](const Finding& a, const Finding& b) { return a.start < b.start; };
  run_indices_in_parallel(groups.size(), [&](std::size_t index) {
    const Group& group = groups[index];
    const auto group_begin = merged.begin() + static_cast<std::ptrdiff_t>(group.offset);
    auto run_begin = group_begin;
    for (std::size_t run = group.first_run; run < group.end_run; ++run) {
      const auto run_end = std::move(runs[run].findings.begin(), runs[run].findings.end(), run_begin);
      // Stable: on equal starts the findings already merged (earlier sources) stay first.
      if (run > group.first_run) std::inplace_merge(group_begin, run_begin, run_end, by_start);
      run_begin = run_end;
    }
    return true;
  });
  return merged;
}

}  // namespace

const DraftEntry* entry_for_relative_path(const Draft& draft, std::string_view relative_path) {
  for (const DraftEntry& entry : draft.entries) {
    if (entry.relative_path && *entry.relative_path == relative_path) return &entry;
  }
  return nullptr;
}

bool compare_findings(const Finding& a, const Finding& b) {
  const int by_name = a.file_name.compare(b.file_name);
  if (by_name != 0) return by_name < 0;
  return a.start < b.start;
}

Result<ScanReport> scan_draft_content(const PreparedDraft& draft, bool scan_archives) {
  const auto started = std::chrono::steady_clock::now();
  ScanReport report;
  std::vector<std::vector<Finding>> per_source;
  per_source.reserve(draft.sources.size());
  for (auto& result : scan_sources(draft, scan_archives)) {
    // Slots after the first failure may be empty; that failure is met first.
    if (!*result) return fail(std::move(*result).error());
    SourceScan& scan = **result;
    report.scanned_files += scan.scanned_files;
    report.skipped_files += scan.skipped_files;
    report.scanned_bytes = saturating_add(report.scanned_bytes, scan.scanned_bytes);
    report.limitations.insert(report.limitations.end(), std::make_move_iterator(scan.limitations.begin()),
                              std::make_move_iterator(scan.limitations.end()));
    per_source.push_back(std::move(scan.findings));
  }

  report.findings = merge_sorted_runs(per_source);
  // Two findings on the same range of the same file: the earlier rule's survives.
  auto kept = std::unique(report.findings.begin(), report.findings.end(), [](const Finding& a, const Finding& b) {
    return a.file_name == b.file_name && a.start == b.start && a.end == b.end;
  });
  report.findings.erase(kept, report.findings.end());

  report.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return report;
}

Result<std::string> scan_report_json_text(const ScanReport& report) {
  // A report can hold a hundred thousand findings, tens of megabytes of text.
  constexpr std::size_t kFindingsPerBlock = 512;
  return json_text_with_array(
      report.findings.size(), kFindingsPerBlock,
      [&report](JsonTextSink& sink) {
        sink.put("{\"scannedFiles\":");
        sink.put_number(report.scanned_files);
        sink.put(",\"skippedFiles\":");
        sink.put_number(report.skipped_files);
        sink.put(",\"scannedBytes\":");
        sink.put_number(report.scanned_bytes);
        sink.put(",\"findings\":[");
      },
      [&report](JsonTextSink& sink, std::size_t i) { put_finding_json(sink, report.findings[i]); },
      [&report](JsonTextSink& sink) {
        sink.put("],\"durationMs\":");
        sink.put_number(report.duration_ms);
        sink.put(",\"limitations\":[");
        for (std::size_t i = 0; i < report.limitations.size(); ++i) {
          if (i > 0) sink.put(',');
          put_json_string(sink, report.limitations[i]);
        }
        sink.put("]}");
      });
}

}  // namespace kestrum
