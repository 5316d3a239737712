#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "scanner/finding.h"

namespace kestrum {
namespace {

TEST(FindingPosition, LineAndColumnFollowLineFeedsAndCodePoints) {
  struct Case {
    std::string text;
    std::size_t start;
    std::uint64_t line, column;
  };
  const Case cases[] = {
      {"secret", 0, 1, 1},
      {"ab\nsecret", 3, 2, 1},                      // right after a line feed
      {"ab\r\ncd\r\nsecret", 8, 3, 1},              // CR LF counts once, CR is not a line end
      {"ab\rsecret", 3, 1, 4},                      // a lone CR is an ordinary character
      {"\u00E9\u65E5\U0001F600 secret", 10, 1, 5},  // 2-, 3- and 4-byte characters count as one
      {"x\n\u00E9\u00E9secret", 6, 2, 3},
  };
  for (const Case& c : cases) {
    const Finding finding = make_finding("d", "f", c.text, "JWT", Severity::kHigh, c.start, c.text.size(), true);
    EXPECT_EQ(finding.line, c.line) << c.text;
    EXPECT_EQ(finding.column, c.column) << c.text;
  }
}

TEST(FindingMask, KeepsFourAndThreeCharactersOfLongMatches) {
  const std::string bullets8 = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  EXPECT_EQ(mask_match("abcdefgh"), bullets8);
  EXPECT_EQ(mask_match("ab"), bullets8);
  EXPECT_EQ(mask_match("abcdefghi"), "abcd\u2022\u2022\u2022\u2022\u2022\u2022ghi");
  // Characters, not bytes: no sequence is cut.
  EXPECT_EQ(mask_match("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"), bullets8);
  EXPECT_EQ(mask_match("\u00E9bcdefgh\u65E5"), "\u00E9bcd\u2022\u2022\u2022\u2022\u2022\u2022gh\u65E5");
}

TEST(FindingMessage, NamesTheRuleInLowerCaseWords) {
  EXPECT_EQ(finding_message("AWS_ACCESS_KEY"), "Potential aws access key detected locally.");
  EXPECT_EQ(finding_message("HIGH_ENTROPY"), "Potential high entropy detected locally.");
}

TEST(FindingFingerprint, FollowsTheByteLayout) {
  // SHA-256 of "draft-1" 00 "notes/é.txt" 00 "JWT" then 5 and 300 as u64 little-endian.
  EXPECT_EQ(finding_fingerprint("draft-1", "notes/\u00E9.txt", "JWT", 5, 300),
            "2e8adccc83576b1b798b122fbb6aeb54c5ad50165ca8aa629ebc3266b9b0fd33");
  EXPECT_EQ(finding_fingerprint("", "", "X", UINT64_MAX, 0x0102030405060708),
            "4d4b90cf993d72312d85c1617a92deeec18433ef9cd342c15f88ae9e3268bc7d");
  // Each field moves the id.
  const std::string base = finding_fingerprint("d", "f", "JWT", 1, 2);
  EXPECT_NE(finding_fingerprint("d2", "f", "JWT", 1, 2), base);
  EXPECT_NE(finding_fingerprint("d", "f2", "JWT", 1, 2), base);
  EXPECT_NE(finding_fingerprint("d", "f", "JWT2", 1, 2), base);
  EXPECT_NE(finding_fingerprint("d", "f", "JWT", 1, 3), base);
}

TEST(FindingEntropy, ThresholdClassesAndLength) {
  struct Case {
    std::string candidate;
    bool expected;
  };
  const Case cases[] = {
      {"abcdefghijklMNOPQRST0123", true},               // 24 distinct, three classes: 4.585 bits
      {"abcdefABCDEFabcdefABCDEF", false},              // 12 distinct, each twice: 3.585
      {"abcdefghijklMNOP0123abcd", true},               // 20 distinct, four twice: 4.252
      {"abcdefghijklMNOP012abcde", false},              // 19 distinct, five twice: 4.168
      {"abcdefghijklmnopqrstuvwxyz0123456789", false},  // two classes only
      {"abcdefghijklMNOPQRST012", false},               // 23 bytes
      {"abcdefghijklmnopqrstu+/=_-ABCD", true},         // symbols count as a class
  };
  for (const Case& c : cases) EXPECT_EQ(is_high_entropy(c.candidate), c.expected) << c.candidate;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string varied;
  while (varied.size() < 256) varied += alphabet;
  EXPECT_TRUE(is_high_entropy(varied));         // 256 bytes, 6 bits each
  EXPECT_FALSE(is_high_entropy(varied + "A"));  // 257 bytes
}

TEST(FindingJson, KeysInOrderWithNullPositions) {
  Finding finding = make_finding("d", "a.txt", "xx ghp_token", "GITHUB_TOKEN", Severity::kCritical, 3, 12, false);
  auto text = json_text([&](JsonTextSink& sink) { put_finding_json(sink, finding); });
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"id\":\"" + finding.id +
                       "\",\"ruleId\":\"GITHUB_TOKEN\",\"severity\":\"critical\",\"fileName\":\"a.txt\",\"line\":1,"
                       "\"column\":4,\"redactedMatch\":\"ghp_\u2022\u2022\u2022\u2022\u2022\u2022ken\",\"message\":"
                       "\"Potential github token detected locally.\",\"canRedact\":false}");
  finding.line.reset();
  finding.column.reset();
  text = json_text([&](JsonTextSink& sink) { put_finding_json(sink, finding); });
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"line\":null,\"column\":null"), std::string::npos);
}

}  // namespace
}  // namespace kestrum
