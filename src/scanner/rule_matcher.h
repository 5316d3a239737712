// The matches the scan and the redaction are built on: for each rule, its successive
// non-overlapping matches over the whole text, and the successive non-overlapping
// matches of the entropy candidate pattern. The results are exactly those of running
// each compiled pattern from the start of the text to its end; the work is not.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "scanner/rules.h"

namespace kestrum {

struct MatchSpan {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  bool operator==(const MatchSpan&) const = default;
};

using RuleMatches = std::array<std::vector<MatchSpan>, kScannerRuleCount>;

// `text` must be valid UTF-8. Each list is ordered left to right.
RuleMatches find_rule_matches(std::string_view text);

// Ordered left to right.
std::vector<MatchSpan> find_entropy_candidates(std::string_view text);

}  // namespace kestrum
