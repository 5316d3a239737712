// The built-in table of secret detection rules and the pattern that proposes
// candidates for the high-entropy test. Nothing here is configurable.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kestrum {

// Ordered: high and critical findings must be acknowledged before sharing.
enum class Severity { kLow = 0, kMedium = 1, kHigh = 2, kCritical = 3 };

// "low", "medium", "high" or "critical".
std::string_view severity_text(Severity severity);

struct ScannerRule {
  std::string_view id;       // the finding's ruleId
  std::string_view pattern;  // RE2 syntax
  std::string_view label;    // "[REDACTED:<id>]"
  Severity severity;
};

inline constexpr std::size_t kScannerRuleCount = 14;

// The fourteen rules in table order; the order decides which finding survives
// when two rules cover the same range.
std::vector<ScannerRule> build_scanner_rules();

// The table, built once on first use and read-only afterwards.
const std::vector<ScannerRule>& scanner_rules();

// The compiled pattern of rule `index` (table order), compiled once on first use.
// A built-in pattern that fails to compile is a programming error: std::logic_error
// "invalid built-in scanner regex: ...".
const re2::RE2& rule_regex(std::size_t index);

inline constexpr std::string_view kHighEntropyRuleId = "HIGH_ENTROPY";
inline constexpr std::string_view kHighEntropyLabel = "[REDACTED:HIGH_ENTROPY]";

// Candidates for the high-entropy test: 24 to 256 ASCII letters, digits and + / = _ -,
// starting and ending with a letter or digit, between word boundaries.
const re2::RE2& entropy_candidate_regex();

}  // namespace kestrum
