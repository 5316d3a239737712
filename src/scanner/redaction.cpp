#include "scanner/redaction.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/error_catalogue.h"
#include "scanner/draft_scan.h"
#include "scanner/rule_matcher.h"

namespace kestrum {
namespace {

struct Replacement {
  std::size_t start;
  std::size_t end;
  std::string_view label;
};

}  // namespace

std::string redact_text(std::string_view text, std::string_view file_name, std::string_view draft_id,
                        std::span<const Finding> selected) {
  if (selected.empty()) return std::string(text);
  std::unordered_set<std::string_view> ids;
  for (const Finding& finding : selected) ids.insert(finding.id);

  const std::vector<ScannerRule>& rules = scanner_rules();
  const RuleMatches matches = find_rule_matches(text);
  std::vector<Replacement> replacements;
  for (std::size_t rule = 0; rule < kScannerRuleCount; ++rule) {
    for (const MatchSpan& span : matches[rule]) {
      if (ids.contains(finding_fingerprint(draft_id, file_name, rules[rule].id, span.start, span.end))) {
        replacements.push_back({span.start, span.end, rules[rule].label});
      }
    }
  }
  // No overlap test: a candidate overlapping a rule's match was never a finding.
  for (const MatchSpan& span : find_entropy_candidates(text)) {
    if (is_high_entropy(text.substr(span.start, span.end - span.start)) &&
        ids.contains(finding_fingerprint(draft_id, file_name, kHighEntropyRuleId, span.start, span.end))) {
      replacements.push_back({span.start, span.end, kHighEntropyLabel});
    }
  }
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start < b.start; });

  // Overlapping ranges (different rules may match one secret) become their union under
  // the first label; replacing them one by one would cut into bytes already replaced.
  std::vector<Replacement> merged;
  for (const Replacement& replacement : replacements) {
    if (!merged.empty() && replacement.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, replacement.end);
    } else {
      merged.push_back(replacement);
    }
  }

  std::string redacted;
  redacted.reserve(text.size());
  std::size_t copied = 0;
  for (const Replacement& replacement : merged) {
    redacted.append(text.substr(copied, replacement.start - copied));
    redacted.append(replacement.label);
    copied = replacement.end;
  }
  redacted.append(text.substr(copied));
  return redacted;
}

Result<void> require_acknowledgement(const ScanReport& report, bool acknowledged) {
  if (acknowledged) return {};
  for (const Finding& finding : report.findings) {
    if (finding.severity >= Severity::kHigh) {
      return fail(AppError(errors::kSecretAckRequired, std::string(errors::kSecretAckRequiredMessage)));
    }
  }
  return {};
}

}  // namespace kestrum
