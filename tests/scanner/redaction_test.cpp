#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.h"
#include "scanner/draft_scan.h"
#include "scanner/redaction.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

constexpr std::string_view kRandom = "Zq8vR2mK9xL4wP7nT1bY6cH3";
const std::string kGithub = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

std::vector<Finding> of_rule(const std::vector<Finding>& findings, std::string_view rule_id) {
  std::vector<Finding> out;
  for (const Finding& finding : findings) {
    if (finding.rule_id == rule_id) out.push_back(finding);
  }
  return out;
}

// A selection entry for a range, as a scan under ("d", "f") would have reported it.
Finding selected(std::string_view rule_id, std::size_t start, std::size_t end) {
  Finding finding;
  finding.id = finding_fingerprint("d", "f", rule_id, start, end);
  return finding;
}

TEST(RedactText, NothingSelectedOrNothingFoundAgainLeavesTheText) {
  const std::string text = "key " + kGithub;
  EXPECT_EQ(redact_text(text, "f", "d", {}), text);
  const auto findings = scan_text("d", "f", text, true);
  EXPECT_EQ(redact_text(text, "f", "other-draft", findings), text);
  EXPECT_EQ(redact_text(text, "other-file", "d", findings), text);
  EXPECT_EQ(redact_text("changed " + text, "f", "d", findings), "changed " + text);
}

TEST(RedactText, OnlyTheSelectedOccurrenceIsReplaced) {
  const std::string text = kGithub + "\n" + kGithub + "\n";
  const auto findings = of_rule(scan_text("d", "f", text, true), "GITHUB_TOKEN");
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(redact_text(text, "f", "d", std::vector<Finding>{findings[1]}), kGithub + "\n[REDACTED:GITHUB_TOKEN]\n");
}

TEST(RedactText, SameRangeOfTwoRulesGetsTheEarlierRulesLabel) {
  // The whole line is both an AWS secret key and a sensitive variable.
  const std::string text = "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const auto findings = scan_text("d", "f", text, true);
  ASSERT_EQ(of_rule(findings, "AWS_SECRET_KEY").size(), 1U);
  ASSERT_EQ(of_rule(findings, "SENSITIVE_ENV").size(), 1U);
  EXPECT_EQ(redact_text(text, "f", "d", findings), "[REDACTED:AWS_SECRET_KEY]");
}

TEST(RedactText, RedactingTheValueOnlyLeavesTheAssignmentForTheRescan) {
  const std::string text = "NAME_TOKEN=" + kGithub + "\n";
  const auto findings = scan_text("d", "f", text, true);
  const std::string redacted = redact_text(text, "f", "d", of_rule(findings, "GITHUB_TOKEN"));
  EXPECT_EQ(redacted, "NAME_TOKEN=[REDACTED:GITHUB_TOKEN]\n");
  const auto rescan = scan_text("d", "f", redacted, true);
  ASSERT_EQ(rescan.size(), 1U);
  EXPECT_EQ(rescan[0].rule_id, "SENSITIVE_ENV");
  EXPECT_EQ(rescan[0].severity, Severity::kHigh);
}

TEST(RedactText, OverlappingSelectionsBecomeTheirUnionUnderTheFirstLabel) {
  // Nested: the variable's line holds the token.
  const std::string nested = "NAME_TOKEN=" + kGithub;
  EXPECT_EQ(redact_text(nested, "f", "d", scan_text("d", "f", nested, true)), "[REDACTED:SENSITIVE_ENV]");

  // Crossing: a high-entropy candidate runs into a JWT that goes on past it.
  const std::string jwt = "eyJhbGciOiJI.eyJzdWIiOiIx.abcdefgh";
  const std::string crossing = std::string(kRandom) + "+" + jwt + " \u00E9";
  const std::size_t candidate_end = kRandom.size() + 1 + 12;  // up to the first dot
  ASSERT_TRUE(is_high_entropy(crossing.substr(0, candidate_end)));
  std::vector<Finding> selection = of_rule(scan_text("d", "f", crossing, true), "JWT");
  ASSERT_EQ(selection.size(), 1U);
  selection.push_back(selected("HIGH_ENTROPY", 0, candidate_end));
  const std::string redacted = redact_text(crossing, "f", "d", selection);
  EXPECT_EQ(redacted, "[REDACTED:HIGH_ENTROPY] \u00E9");
  EXPECT_TRUE(is_valid_utf8(redacted));
}

TEST(RedactText, TouchingSelectionsStayApart) {
  const std::string text = "\"password\": \"abcdefgh\"" + std::string(kRandom) + " done";
  const auto findings = scan_text("d", "f", text, true);
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(redact_text(text, "f", "d", findings), "[REDACTED:SENSITIVE_VALUE][REDACTED:HIGH_ENTROPY] done");
}

TEST(RequireAcknowledgement, HighAndCriticalNeedIt) {
  auto report_of = [](std::vector<Severity> severities) {
    ScanReport report;
    for (Severity severity : severities) {
      Finding finding;
      finding.severity = severity;
      report.findings.push_back(finding);
    }
    return report;
  };
  struct Case {
    std::vector<Severity> severities;
    bool acknowledged;
    bool passes;
  };
  const Case cases[] = {
      {{}, false, true},
      {{Severity::kLow, Severity::kMedium}, false, true},
      {{Severity::kLow, Severity::kHigh}, false, false},
      {{Severity::kCritical}, false, false},
      {{Severity::kHigh, Severity::kCritical}, true, true},
  };
  for (const Case& c : cases) {
    const Result<void> result = require_acknowledgement(report_of(c.severities), c.acknowledged);
    EXPECT_EQ(result.has_value(), c.passes);
    if (!result) {
      EXPECT_EQ(result.error().code(), "SECRET_ACK_REQUIRED");
      EXPECT_EQ(result.error().message(), "Review and acknowledge high-confidence secret findings before sharing.");
      EXPECT_TRUE(result.error().recoverable());
      EXPECT_TRUE(result.error().context().empty());
    }
  }
}

}  // namespace
}  // namespace kestrum
