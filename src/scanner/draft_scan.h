// Scanning a whole prepared draft before it is shared: pasted texts, text files and,
// when asked, the text members of ZIP files; limits, limitation lines, sorting and
// de-duplication.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "files/draft.h"
#include "scanner/finding.h"

namespace kestrum {

struct ScanReport {
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped_files = 0;
  std::uint64_t scanned_bytes = 0;  // saturating
  std::vector<Finding> findings;    // sorted by compare_findings, de-duplicated
  std::uint64_t duration_ms = 0;
  std::vector<std::string> limitations;  // one line per thing not inspected, in the order met
};

// {"scannedFiles","skippedFiles","scannedBytes","findings","durationMs","limitations"} as
// compact JSON text, written straight from the report; SERIALIZATION_ERROR when a text in
// it is not UTF-8.
Result<std::string> scan_report_json_text(const ScanReport& report);

// The first entry whose relativePath equals a File source's relative path, if any.
const DraftEntry* entry_for_relative_path(const Draft& draft, std::string_view relative_path);

// File name as bytes, then start.
bool compare_findings(const Finding& a, const Finding& b);

// `draft` is the caller's own copy. Fails only on a text file that cannot be read
// (IO_ERROR, LINK_REJECTED, TEXT_LIMIT, NOT_UTF8); everything about archives ends as
// limitation lines.
Result<ScanReport> scan_draft_content(const PreparedDraft& draft, bool scan_archives);

}  // namespace kestrum
