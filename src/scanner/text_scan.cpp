/*
 * Gathers rule matches and high-entropy candidates as hits, then turns the hits into findings. The
 * rule pass comes first because its spans decide which candidates are dropped before the entropy
 * test. Positions are worked out last, in a separate order by offset, and stored by hit index so
 * that the findings keep the order in which the hits were made.
 */
#include "scanner/text_scan.h"

#include <algorithm>
#include <numeric>

#include "scanner/rule_matcher.h"

namespace kestrum {

std::vector<Finding> scan_text(std::string_view draft_id, std::string_view file_name, std::string_view text,
                               bool can_redact) {
  const std::vector<ScannerRule>& rules = scanner_rules();
  const RuleMatches matches = find_rule_matches(text);

  struct Hit {
    std::string_view rule_id;
    Severity severity;
    MatchSpan span;
  };
  std::vector<Hit> hits;
  // A second copy of the spans, since sorting them must leave the hits in table order.
  std::vector<MatchSpan> rule_spans;
  for (std::size_t rule = 0; rule < kScannerRuleCount; ++rule) {
    for (const MatchSpan& span : matches[rule]) {
      hits.push_back({rules[rule].id, rules[rule].severity, span});
      rule_spans.push_back(span);
    }
  }

  // Candidates come left to right, so the spans starting before a candidate's end only
  // grow: one forward walk keeps the farthest end among them.
  std::sort(rule_spans.begin(), rule_spans.end(),
            [](const MatchSpan& a, const MatchSpan& b) { return a.start < b.start; });
  std::size_t next_span = 0;
  std::size_t farthest_end = 0;
  for (const MatchSpan& candidate : find_entropy_candidates(text)) {
    while (next_span < rule_spans.size() && rule_spans[next_span].start < candidate.end) {
      farthest_end = std::max(farthest_end, rule_spans[next_span].end);
      ++next_span;
    }
    // With a rule match at 10 to 30, a candidate at 30 to 60 goes on to the entropy test, since 30
    // > 30 is false, while one starting at 29 is skipped.
    if (farthest_end > candidate.start) continue;
    if (!is_high_entropy(text.substr(candidate.start, candidate.end - candidate.start))) continue;
    hits.push_back({kHighEntropyRuleId, Severity::kLow, candidate});
  }

  // Line and column of every hit in one sweep over the text, in order of position.
  std::vector<std::size_t> by_position(hits.size());
  std::iota(by_position.begin(), by_position.end(), std::size_t{0});
  // Hits run rule after rule, so their starts can go backwards, which the cursor does not allow.
  std::stable_sort(by_position.begin(), by_position.end(),
                   [&](std::size_t a, std::size_t b) { return hits[a].span.start < hits[b].span.start; });
  std::vector<TextPosition> positions(hits.size());
  PositionCursor cursor(text);
  for (const std::size_t i : by_position) positions[i] = cursor.advance_to(hits[i].span.start);

  std::vector<Finding> findings;
  findings.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    findings.push_back(make_finding(draft_id, file_name, text, hits[i].rule_id, hits[i].severity, hits[i].span.start,
                                    hits[i].span.end, can_redact, positions[i]));
  }
  return findings;
}

}  // namespace kestrum
