// Inputs built to make a scanner slow: each must end with the same findings as the
// plain definition (the suite's time-out is the only clock).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "reference_scanner.h"
#include "scan_corpus.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

constexpr std::size_t kTenMiB = 10 * 1024 * 1024;

std::string repeated(std::string_view unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text;
}

void expect_plain_findings(const std::string& text, std::string_view label) {
  const auto actual = scan_text("d", "f", text, true);
  const auto expected = testing::reference_scan_text("d", "f", text, true);
  ASSERT_EQ(actual.size(), expected.size()) << label;
  EXPECT_TRUE(actual == expected) << label;
}

TEST(HostileText, RepeatedKeywordWithoutValue) {
  const std::string text = repeated("PASSWORD", 32 * 1024) + "=";
  const auto findings = scan_text("d", "f", text, true);
  for (const auto& finding : findings) EXPECT_NE(finding.rule_id, "SENSITIVE_ENV");
  expect_plain_findings(text, "PASSWORD run");
  expect_plain_findings(repeated("password = '", 32 * 1024), "unterminated values");
}

TEST(HostileText, TenMebibytesOnOneLine) {
  std::mt19937_64 random(5);
  const std::string cases[] = {
      testing::random_chars(random, kTenMiB, testing::kBase64),  // one long candidate run
      repeated("a+", kTenMiB),                                   // a boundary every other byte
      repeated("token=ghp_", kTenMiB),                           // triggers everywhere
      repeated("Bearer \u00A0", kTenMiB),
  };
  for (const std::string& text : cases) expect_plain_findings(text, text.substr(0, 12));
}

TEST(HostileText, TenMebibytesOfBlankLinesBeforeAnAssignment) {
  const std::string text = repeated(" \n", kTenMiB) + "PASSWORD=abcdef\n";
  const auto findings = scan_text("d", "f", text, true);
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_EQ(findings[0].start, 0U);  // white space before it belongs to the match
  EXPECT_EQ(findings[0].line, 1U);
}

}  // namespace
}  // namespace kestrum
