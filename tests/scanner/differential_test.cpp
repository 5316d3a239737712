// The scanner must find exactly what the plain definition finds, finding for finding.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "reference_scanner.h"
#include "scan_corpus.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

void expect_same_findings(std::string_view text, std::string_view label) {
  const auto expected = testing::reference_scan_text("draft", "file.txt", text, true);
  const auto actual = scan_text("draft", "file.txt", text, true);
  ASSERT_EQ(actual.size(), expected.size()) << label;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << label << ": finding " << i << " " << expected[i].rule_id << " at "
                                      << expected[i].start << ".." << expected[i].end << " (got " << actual[i].rule_id
                                      << " at " << actual[i].start << ".." << actual[i].end << ")";
  }
}

TEST(DifferentialScan, SourceTextWithPlantedSecretsMatchesThePlainLoop) {
  const std::string corpus = testing::with_planted_secrets(testing::source_corpus(3'000'000), 400, 7);
  ASSERT_GT(corpus.size(), 1'000'000U);
  const auto findings = scan_text("draft", "file.txt", corpus, true);
  // Every rule and the entropy test are represented, so each path is compared.
  std::set<std::string> rules;
  for (const auto& finding : findings) rules.insert(finding.rule_id);
  EXPECT_EQ(rules.size(), 15U);
  expect_same_findings(corpus, "source corpus");
}

TEST(DifferentialScan, DenseRandomFragmentsMatchThePlainLoop) {
  std::mt19937_64 random(20240601);
  std::map<std::string, int> per_rule;
  for (int round = 0; round < 400; ++round) {
    const std::string text = testing::tricky_text(random, 2'000 + random() % 8'000, false);
    expect_same_findings(text, "round " + std::to_string(round));
    for (const auto& finding : scan_text("d", "f", text, true)) ++per_rule[finding.rule_id];
  }
  // The texts are dense enough that every rule matches many times.
  EXPECT_EQ(per_rule.size(), 15U);
  for (const auto& [rule, count] : per_rule) EXPECT_GE(count, 10) << rule;
}

TEST(DifferentialScan, TextsWithCaseFoldingAliasesMatchThePlainLoop) {
  std::mt19937_64 random(99);
  for (int round = 0; round < 100; ++round) {
    const std::string text = testing::tricky_text(random, 2'000 + random() % 4'000, true);
    expect_same_findings(text, "round " + std::to_string(round));
  }
}

// The windows are bounded by white space: every White_Space character (and a few that
// only look like one) at every place a window edge depends on, in multi-byte forms too.
TEST(DifferentialScan, EveryWhiteSpaceCharacterAtTheWindowEdgesMatchesThePlainLoop) {
  static constexpr std::string_view kSpaces[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
      // Not white space: a gap that is not one must not end a name or a token.
      "\u200B", "\u180E", "\uFEFF", "\u00E9"};
  static constexpr std::string_view kTemplates[] = {
      "x\n@\n@@DB_PASSWORD@=@abcdef@tail\nnext",
      "@TOKEN@@=@@value@more\r\nTOKEN=@#comment",
      "'password'@:@'abc@defgh' token@=@\"12345678\"",
      "aws_secret_access_key@=@'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY'",
      "Authorization: Bearer@@abcdefghijklmnopqrstuvwx@tail",
      "signing_key@:@\n@abcdefghijklmnopqrstuvwxyz012345 nonce@=@'abcdefghijklmnopqrstuvwxyz012345'",
  };
  std::set<std::string> rules;
  for (const std::string_view space : kSpaces) {
    for (const std::string_view pattern : kTemplates) {
      std::string text;
      for (const char& c : pattern) text += c == '@' ? space : std::string_view(&c, 1);
      expect_same_findings(text, text);
      for (const auto& finding : scan_text("d", "f", text, true)) rules.insert(finding.rule_id);
    }
  }
  // Each rule whose match spans white space is compared.
  for (const char* rule :
       {"AWS_SECRET_KEY", "BEARER_TOKEN", "SENSITIVE_ENV", "SENSITIVE_VALUE", "HIGH_ENTROPY_CONTEXT"}) {
    EXPECT_TRUE(rules.contains(rule)) << rule;
  }
}

}  // namespace
}  // namespace kestrum
