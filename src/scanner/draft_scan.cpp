#include "scanner/draft_scan.h"

#include <algorithm>
#include <chrono>

#include "files/file_names.h"
#include "files/text_file.h"
#include "files/user_file.h"
#include "scanner/archive_scan.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

void append_findings(std::vector<Finding>& to, std::vector<Finding> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

bool has_zip_extension(const std::filesystem::path& path) {
  const std::optional<std::string> extension = file_extension(path);
  return extension && extension->size() == 3 && ascii_lowercase(*extension) == "zip";
}

Result<void> scan_text_file(const PreparedDraft& draft, const FileSource& source, ScanReport& report) {
  // The size is judged before anything is read; the descriptor refuses links and
  // anything that is not a regular file.
  const OpenedFile opened = KESTRUM_TRY(open_regular_file(source.path));
  if (static_cast<std::uint64_t>(opened.status.st_size) > kTextReadLimit) {
    report.limitations.push_back("Text scan limit reached: " + source.relative_path);
    ++report.skipped_files;
    return {};
  }
  const std::string text = KESTRUM_TRY(read_text_file(source.path, kTextReadLimit));
  append_findings(report.findings, scan_text(draft.draft.id, source.relative_path, text, true));
  ++report.scanned_files;
  report.scanned_bytes = saturating_add(report.scanned_bytes, text.size());
  return {};
}

void scan_archive(const PreparedDraft& draft, const FileSource& source, ScanReport& report) {
  Result<ArchiveScan> archive = inspect_archive(draft.draft.id, source.path, source.relative_path);
  if (!archive) {
    report.limitations.push_back("Archive could not be safely inspected: " + source.relative_path);
    ++report.skipped_files;
    return;
  }
  report.scanned_files += archive->scanned_files;
  report.skipped_files += archive->skipped_files;
  report.scanned_bytes = saturating_add(report.scanned_bytes, archive->scanned_bytes);
  append_findings(report.findings, std::move(archive->findings));
  report.limitations.insert(report.limitations.end(), archive->limitations.begin(), archive->limitations.end());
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
  for (const DraftSource& source : draft.sources) {
    if (const auto* text = std::get_if<TextSource>(&source)) {
      append_findings(report.findings, scan_text(draft.draft.id, text->name, text->content, true));
      ++report.scanned_files;
      report.scanned_bytes = saturating_add(report.scanned_bytes, text->content.size());
      continue;
    }
    const auto& file = std::get<FileSource>(source);
    const DraftEntry* entry = entry_for_relative_path(draft.draft, file.relative_path);
    if (entry != nullptr && entry->is_text) {
      KESTRUM_TRY(scan_text_file(draft, file, report));
    } else if (scan_archives && has_zip_extension(file.path)) {
      scan_archive(draft, file, report);
    } else {
      report.limitations.push_back("Content not inspected: " + file.relative_path);
      ++report.skipped_files;
    }
  }

  std::stable_sort(report.findings.begin(), report.findings.end(), compare_findings);
  // Two findings on the same range of the same file: the earlier rule's survives.
  auto kept = std::unique(report.findings.begin(), report.findings.end(), [](const Finding& a, const Finding& b) {
    return a.file_name == b.file_name && a.start == b.start && a.end == b.end;
  });
  report.findings.erase(kept, report.findings.end());

  report.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return report;
}

OrderedJson scan_report_to_json(const ScanReport& report) {
  OrderedJson findings = OrderedJson::array();
  for (const Finding& finding : report.findings) findings.push_back(finding_to_json(finding));
  OrderedJson json = OrderedJson::object();
  json["scannedFiles"] = report.scanned_files;
  json["skippedFiles"] = report.skipped_files;
  json["scannedBytes"] = report.scanned_bytes;
  json["findings"] = std::move(findings);
  json["durationMs"] = report.duration_ms;
  json["limitations"] = report.limitations;
  return json;
}

}  // namespace kestrum
