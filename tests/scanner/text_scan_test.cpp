#include <gtest/gtest.h>

#include <string>

#include "scanner/rule_matcher.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

constexpr std::string_view kRandom = "Zq8vR2mK9xL4wP7nT1bY6cH3";  // 24 distinct, three classes

TEST(ScanText, FindingsComeRuleByRuleThenEntropy) {
  const std::string text = std::string(kRandom) + "\nTOKEN=abcdefgh\n-----BEGIN PRIVATE KEY-----\n";
  const auto findings = scan_text("draft", "notes.txt", text, true);
  ASSERT_EQ(findings.size(), 3U);
  EXPECT_EQ(findings[0].rule_id, "PRIVATE_KEY");
  EXPECT_EQ(findings[0].line, 3U);
  EXPECT_EQ(findings[1].rule_id, "SENSITIVE_ENV");
  EXPECT_EQ(findings[1].severity, Severity::kHigh);
  EXPECT_EQ(findings[2].rule_id, "HIGH_ENTROPY");
  EXPECT_EQ(findings[2].severity, Severity::kLow);
  EXPECT_EQ(findings[2].start, 0U);
  EXPECT_EQ(findings[2].end, kRandom.size());
  for (const Finding& finding : findings) {
    EXPECT_EQ(finding.file_name, "notes.txt");
    EXPECT_TRUE(finding.can_redact);
    EXPECT_EQ(finding.id, finding_fingerprint("draft", "notes.txt", finding.rule_id, finding.start, finding.end));
  }
  EXPECT_FALSE(scan_text("draft", "notes.txt", text, false)[0].can_redact);
}

TEST(ScanText, EntropyCandidatesOverlappingAnyRuleAreNotReported) {
  // The value is both a low-severity rule's match and a candidate: reported once.
  const auto inside = scan_text("d", "f", "nonce=" + std::string(kRandom) + "ABCDEFGHIJ", true);
  ASSERT_EQ(inside.size(), 1U);
  EXPECT_EQ(inside[0].rule_id, "HIGH_ENTROPY_CONTEXT");
  // Touching is not overlapping: the rule's match ends where the candidate begins.
  const std::string touching = "\"password\": \"abcdefgh\"" + std::string(kRandom);
  const auto findings = scan_text("d", "f", touching, true);
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(findings[0].rule_id, "SENSITIVE_VALUE");
  EXPECT_EQ(findings[1].rule_id, "HIGH_ENTROPY");
  EXPECT_EQ(findings[1].start, findings[0].end);
}

TEST(ScanText, IdsAreStableAndDependOnDraftAndFile) {
  const std::string text = "key AKIAIOSFODNN7EXAMPLE";
  const auto first = scan_text("draft", "a.txt", text, true);
  EXPECT_EQ(first, scan_text("draft", "a.txt", text, true));
  ASSERT_EQ(first.size(), 1U);
  EXPECT_NE(scan_text("other", "a.txt", text, true)[0].id, first[0].id);
  EXPECT_NE(scan_text("draft", "b.txt", text, true)[0].id, first[0].id);
}

TEST(ScanText, FindingsOfOneRuleNeverOverlapAndRulesMayCoincide) {
  // SENSITIVE_ENV takes the whole line, which also holds a GitHub token.
  const std::string text =
      "GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123\nGITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz4567";
  const auto findings = scan_text("d", "f", text, true);
  ASSERT_EQ(findings.size(), 4U);
  EXPECT_EQ(findings[0].rule_id, "GITHUB_TOKEN");
  EXPECT_EQ(findings[1].rule_id, "GITHUB_TOKEN");
  EXPECT_LE(findings[0].end, findings[1].start);
  EXPECT_EQ(findings[2].rule_id, "SENSITIVE_ENV");
  EXPECT_EQ(findings[2].start, 0U);
  EXPECT_EQ(findings[3].line, 2U);
}

TEST(EntropyCandidates, FollowThePatternsLengthsAndBoundaries) {
  const std::string alnum200(200, 'a');
  struct Case {
    std::string text;
    std::vector<MatchSpan> expected;
  };
  const Case cases[] = {
      {std::string(23, 'a'), {}},
      {std::string(24, 'a'), {{0, 24}}},
      {std::string(256, 'a'), {{0, 256}}},
      {std::string(300, 'a'), {}},                    // no boundary inside a run of letters and digits
      {"-" + std::string(24, 'a') + "-", {{1, 25}}},  // never starts or ends with a symbol
      {alnum200 + "+" + std::string(100, 'b'), {{0, 200}, {201, 301}}},
      {"_" + std::string(30, 'a'), {}},              // "_" is a word character: no boundary before the letters
      {"\u00E9" + std::string(30, 'a'), {{2, 32}}},  // the boundary is ASCII-only
  };
  for (const Case& c : cases) EXPECT_EQ(find_entropy_candidates(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestrum
