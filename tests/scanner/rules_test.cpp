#include <gtest/gtest.h>

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "scanner/rules.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

std::vector<std::string> matches_of(std::string_view rule_id, std::string_view text) {
  std::vector<std::string> out;
  for (const Finding& finding : scan_text("draft", "file", text, true)) {
    if (finding.rule_id == rule_id) out.emplace_back(text.substr(finding.start, finding.end - finding.start));
  }
  return out;
}

struct RuleCase {
  std::string_view rule;
  std::string text;
  std::vector<std::string> expected;  // the matched texts of that rule
};

std::string alnum(std::size_t n) {
  static constexpr std::string_view kChars = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kChars[i % kChars.size()];
  return out;
}

class RuleCases : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleCases, MatchesExactlyTheExpectedText) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(matches_of(c.rule, c.text), c.expected) << c.text;
}

const std::string kAws = "AKIAIOSFODNN7EXAMPLE";
const std::string kSecret40 = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

const std::vector<RuleCase> kRuleCases{
    RuleCase{
        "PRIVATE_KEY", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----", {"-----BEGIN PRIVATE KEY-----"}},
    RuleCase{"PRIVATE_KEY", "x-----BEGIN OPENSSH PRIVATE KEY-----", {"-----BEGIN OPENSSH PRIVATE KEY-----"}},
    RuleCase{"PRIVATE_KEY",
             "-----BEGIN EC PRIVATE KEY----- -----BEGIN DSA PRIVATE KEY-----",
             {"-----BEGIN EC PRIVATE KEY-----", "-----BEGIN DSA PRIVATE KEY-----"}},
    RuleCase{"PRIVATE_KEY", "-----BEGIN ENCRYPTED PRIVATE KEY-----", {}},
    RuleCase{"PRIVATE_KEY", "-----BEGIN PUBLIC KEY----- -----begin rsa private key-----", {}},
    RuleCase{"GITHUB_TOKEN", "t=ghp_" + alnum(20), {"ghp_" + alnum(20)}},
    RuleCase{"GITHUB_TOKEN",
             "gho_" + alnum(30) + " ghu_" + alnum(20) + " ghs_" + alnum(20) + " ghr_" + alnum(20),
             {"gho_" + alnum(30), "ghu_" + alnum(20), "ghs_" + alnum(20), "ghr_" + alnum(20)}},
    RuleCase{
        "GITHUB_TOKEN", "github_pat_" + alnum(11) + "_" + alnum(40), {"github_pat_" + alnum(11) + "_" + alnum(40)}},
    RuleCase{"GITHUB_TOKEN", "ghp_" + alnum(19) + " ghx_" + alnum(30) + " GHP_" + alnum(30) + " xghp_" + alnum(30), {}},
    RuleCase{"GITHUB_TOKEN", "ghp_" + alnum(25) + "_tail", {}},
    RuleCase{"GITLAB_TOKEN", "glpat-" + alnum(20), {"glpat-" + alnum(20)}},
    RuleCase{"GITLAB_TOKEN", "glpat-" + alnum(20) + "- ", {"glpat-" + alnum(20)}},
    RuleCase{"GITLAB_TOKEN", "glpat-" + alnum(19) + " GLPAT-" + alnum(20), {}},
    RuleCase{"AWS_ACCESS_KEY", "id=" + kAws + ";ASIAIOSFODNN7EXAMPLE", {kAws, "ASIAIOSFODNN7EXAMPLE"}},
    RuleCase{
        "AWS_ACCESS_KEY", "AKIAIOSFODNN7EXAMPL AKIAIOSFODNN7EXAMPLE1 akiaiosfodnn7example AKIAIOSFODNn7EXAMPLE", {}},
    RuleCase{"AWS_SECRET_KEY", "aws_secret_access_key = " + kSecret40, {"aws_secret_access_key = " + kSecret40}},
    RuleCase{"AWS_SECRET_KEY", "SECRET_ACCESS_KEY: '" + kSecret40 + "'", {"SECRET_ACCESS_KEY: '" + kSecret40}},
    RuleCase{"AWS_SECRET_KEY", "AwsSecretAccessKey=\n  " + kSecret40, {"AwsSecretAccessKey=\n  " + kSecret40}},
    RuleCase{"AWS_SECRET_KEY", "aws_secret_access_key = " + kSecret40.substr(0, 31) + " secret_key=" + kSecret40, {}},
    RuleCase{"SLACK_TOKEN", "xoxb-" + alnum(10) + "-" + alnum(12), {"xoxb-" + alnum(10) + "-" + alnum(12)}},
    RuleCase{"SLACK_TOKEN",
             "xoxa-" + alnum(20) + " xoxp-" + alnum(20) + " xoxr-" + alnum(20) + " xoxs-" + alnum(20),
             {"xoxa-" + alnum(20), "xoxp-" + alnum(20), "xoxr-" + alnum(20), "xoxs-" + alnum(20)}},
    RuleCase{"SLACK_TOKEN", "xoxc-" + alnum(30) + " xoxb-" + alnum(19), {}},
    RuleCase{"DISCORD_WEBHOOK",
             "url: https://discord.com/api/webhooks/1234567890/" + alnum(20) + ".x",
             {"https://discord.com/api/webhooks/1234567890/" + alnum(20) + ".x"}},
    RuleCase{"DISCORD_WEBHOOK",
             "https://canary.discord.com/api/webhooks/12345678901/" + alnum(20) +
                 " https://ptb.discordapp.com/api/webhooks/12345678901/" + alnum(20),
             {"https://canary.discord.com/api/webhooks/12345678901/" + alnum(20),
              "https://ptb.discordapp.com/api/webhooks/12345678901/" + alnum(20)}},
    RuleCase{"DISCORD_WEBHOOK",
             "http://discord.com/api/webhooks/1234567890/" + alnum(20) +
                 " https://discord.gg/api/webhooks/1234567890/" + alnum(20) +
                 " https://discord.com/api/webhooks/123456789/" + alnum(20) +
                 " https://discord.com/api/webhooks/1234567890/" + alnum(19),
             {}},
    RuleCase{"STRIPE_KEY",
             "sk_live_" + alnum(24) + " rk_test_" + alnum(20),
             {"sk_live_" + alnum(24), "rk_test_" + alnum(20)}},
    RuleCase{"STRIPE_KEY", "pk_live_" + alnum(24) + " sk_live_" + alnum(19) + " sk_prod_" + alnum(24), {}},
    RuleCase{"GOOGLE_API_KEY", "key=AIza" + alnum(35) + "&", {"AIza" + alnum(35)}},
    RuleCase{"GOOGLE_API_KEY", "AIza" + alnum(36) + " AIza" + alnum(34) + " aiza" + alnum(35), {}},
    RuleCase{"JWT", "eyJhbGciOiJI.eyJzdWIiOiIx.abcdefgh", {"eyJhbGciOiJI.eyJzdWIiOiIx.abcdefgh"}},
    RuleCase{
        "JWT", "eyJhbGciOiJI.eyJzdWIiOiIx.abcdefg eyJhbGciOiJI..abcdefghij xeyJhbGciOiJI.eyJzdWIiOiIx.abcdefgh", {}},
    RuleCase{"BEARER_TOKEN", "Authorization: Bearer " + alnum(20), {"Bearer " + alnum(20)}},
    RuleCase{"BEARER_TOKEN", "auth = bEaReR\t" + alnum(24) + "/+=", {"bEaReR\t" + alnum(24) + "/+="}},
    RuleCase{"BEARER_TOKEN", "Bearer\u00A0" + alnum(20), {"Bearer\u00A0" + alnum(20)}},
    RuleCase{"BEARER_TOKEN", "Bearer " + alnum(19) + " xBearer " + alnum(30) + " Bearer" + alnum(30), {}},
    RuleCase{"SENSITIVE_ENV", "PASSWORD=abc", {}},
    RuleCase{"SENSITIVE_ENV", "PASSWORD=abcdef", {"PASSWORD=abcdef"}},
    RuleCase{"SENSITIVE_ENV", "PASSWORD=#abcdef\nPASSWORD= #abcdef", {}},
    RuleCase{"SENSITIVE_ENV", "db_password=hunter22", {"db_password=hunter22"}},
    RuleCase{"SENSITIVE_ENV", "x\n  MY_API_KEY_2 = value with spaces\r\nnext", {"  MY_API_KEY_2 = value with spaces"}},
    RuleCase{"SENSITIVE_ENV", "\n\nTOKEN=abcdef", {"\n\nTOKEN=abcdef"}},
    RuleCase{"SENSITIVE_ENV", "PASSWORD\u2003=\u3000abcdef", {"PASSWORD\u2003=\u3000abcdef"}},
    RuleCase{"SENSITIVE_ENV", "export DB_PASSWORD=hunter22\nPASSWORD_HINT: abcdef", {}},
    RuleCase{"SENSITIVE_VALUE", "{\"password\": \"hunter2hunter2\"}", {"\"password\": \"hunter2hunter2\""}},
    RuleCase{
        "SENSITIVE_VALUE", "passwd='abcdefgh' API-Key : \"12345678\"", {"passwd='abcdefgh'", "API-Key : \"12345678\""}},
    RuleCase{"SENSITIVE_VALUE", "password = 'short' token: \"abcdefgh", {}},
    RuleCase{"HIGH_ENTROPY_CONTEXT", "nonce = " + alnum(32), {"nonce = " + alnum(32)}},
    RuleCase{"HIGH_ENTROPY_CONTEXT", "Signing-Key: '" + alnum(40) + "'", {"Signing-Key: '" + alnum(40) + "'"}},
    RuleCase{"HIGH_ENTROPY_CONTEXT", "nonce = " + alnum(31) + " credential " + alnum(40), {}}};

INSTANTIATE_TEST_SUITE_P(Table, RuleCases, ::testing::ValuesIn(kRuleCases));

// Every rule of the table is reached by a sample above and gives its findings its own
// severity, also when the rules are first compiled by several scans at once.
TEST(ScannerRules, EveryRuleFindsItsSampleWhileScansRunAtOnce) {
  std::vector<std::vector<Finding>> results(8);
  {
    std::vector<std::jthread> scans;
    for (auto& result : results) {
      scans.emplace_back([&result] {
        for (const RuleCase& c : kRuleCases) {
          auto found = scan_text("draft", "file", c.text, true);
          result.insert(result.end(), found.begin(), found.end());
        }
      });
    }
  }
  for (const auto& result : results) EXPECT_TRUE(result == results.front());
  for (const ScannerRule& rule : scanner_rules()) {
    const bool sampled = std::ranges::any_of(kRuleCases, [&](const RuleCase& c) {
      return c.rule == rule.id && !c.expected.empty() && matches_of(rule.id, c.text) == c.expected;
    });
    EXPECT_TRUE(sampled) << rule.id;
    const bool labelled = std::ranges::any_of(results.front(), [&](const Finding& finding) {
      return finding.rule_id == rule.id && finding.severity == rule.severity;
    });
    EXPECT_TRUE(labelled) << rule.id;
  }
}

// RE2's \b knows only ASCII word characters. A token glued to a non-ASCII letter
// still starts at a word boundary (a Unicode-aware \b would see none there).
TEST(ScannerRules, WordBoundaryIsAsciiOnly) {
  EXPECT_EQ(matches_of("GITHUB_TOKEN", "\u00E9ghp_" + alnum(20)), std::vector<std::string>{"ghp_" + alnum(20)});
}

// Case-insensitive rules fold U+017F to "s" and U+212A to "k", as Unicode case folding does.
TEST(ScannerRules, CaseInsensitiveRulesUseUnicodeFolding) {
  EXPECT_EQ(matches_of("SENSITIVE_ENV", "PA\u017F\u017FWORD=abcdef"),
            std::vector<std::string>{"PA\u017F\u017FWORD=abcdef"});
  EXPECT_EQ(matches_of("SENSITIVE_VALUE", "to\u212Aen: 'abcdefgh'"),
            std::vector<std::string>{"to\u212Aen: 'abcdefgh'"});
}

}  // namespace
}  // namespace kestrum
