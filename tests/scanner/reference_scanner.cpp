#include "reference_scanner.h"

#include <re2/re2.h>

namespace kestrum::testing {

std::vector<MatchSpan> reference_matches(const re2::RE2& regex, std::string_view text) {
  std::vector<MatchSpan> spans;
  std::size_t pos = 0;
  re2::StringPiece match;
  while (pos <= text.size() && regex.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = start + match.size();
    spans.push_back({start, end});
    pos = end > start ? end : end + 1;
  }
  return spans;
}

std::vector<Finding> reference_scan_text(std::string_view draft_id, std::string_view file_name, std::string_view text,
                                         bool can_redact) {
  // Line and column of every byte offset, counted the plain way.
  std::vector<TextPosition> positions(text.size() + 1);
  TextPosition position;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    positions[i] = position;
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++position.column;
    }
  }

  std::vector<Finding> findings;
  std::vector<MatchSpan> spans;
  const auto& rules = scanner_rules();
  for (std::size_t rule = 0; rule < rules.size(); ++rule) {
    for (const MatchSpan& span : reference_matches(rule_regex(rule), text)) {
      spans.push_back(span);
      findings.push_back(make_finding(draft_id, file_name, text, rules[rule].id, rules[rule].severity, span.start,
                                      span.end, can_redact, positions[span.start]));
    }
  }
  for (const MatchSpan& candidate : reference_matches(entropy_candidate_regex(), text)) {
    bool overlaps = false;
    for (const MatchSpan& span : spans) {
      if (candidate.start < span.end && span.start < candidate.end) {
        overlaps = true;
        break;
      }
    }
    if (overlaps || !is_high_entropy(text.substr(candidate.start, candidate.end - candidate.start))) continue;
    findings.push_back(make_finding(draft_id, file_name, text, kHighEntropyRuleId, Severity::kLow, candidate.start,
                                    candidate.end, can_redact, positions[candidate.start]));
  }
  return findings;
}

}  // namespace kestrum::testing
