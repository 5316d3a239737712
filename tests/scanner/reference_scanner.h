// The scan written the plain way, as its definition reads: every pattern over the whole
// text from left to right, then every candidate against every rule span, then line and
// column counted from the start. Slow on purpose; the scanner must agree with it.
#pragma once

#include <string_view>
#include <vector>

#include "scanner/finding.h"
#include "scanner/rule_matcher.h"

namespace kestrum::testing {

// Successive non-overlapping matches of one compiled pattern over the whole text.
std::vector<MatchSpan> reference_matches(const re2::RE2& regex, std::string_view text);

std::vector<Finding> reference_scan_text(std::string_view draft_id, std::string_view file_name, std::string_view text,
                                         bool can_redact);

}  // namespace kestrum::testing
