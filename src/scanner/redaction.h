// Turning a scan into a decision: redacting selected findings out of one text, and the
// rule that high-confidence findings need the user's acknowledgement before sharing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "scanner/finding.h"

namespace kestrum {

struct ScanReport;

// Finds the selected findings again in `text` (by fingerprint, under the draft id and
// file name the text was scanned with) and replaces each by its rule's label. Selected
// ranges that overlap are replaced once, by their union, under the label of the one
// found first; ranges that only touch stay apart. A selection not found again changes
// nothing. The result is valid UTF-8 when `text` is.
std::string redact_text(std::string_view text, std::string_view file_name, std::string_view draft_id,
                        std::span<const Finding> selected);

// SECRET_ACK_REQUIRED when a high or critical finding is present and not acknowledged.
Result<void> require_acknowledgement(const ScanReport& report, bool acknowledged);

}  // namespace kestrum
