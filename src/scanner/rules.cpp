#include "scanner/rules.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <re2/re2.h>

namespace kestrum {
namespace {

// RE2's \s is ASCII-only; secrets may sit behind any Unicode white space, so every
// \s of the table is written as the exact White_Space class [\t-\r\x{85}\p{Z}].
// RE2's \b is ASCII-only and cannot be widened: a token glued to a non-ASCII letter
// still counts as starting at a word boundary.
constexpr std::array<ScannerRule, kScannerRuleCount> kRules{{
    {"PRIVATE_KEY", R"(-----BEGIN (?:(?:RSA|EC|OPENSSH|DSA) )?PRIVATE KEY-----)", "[REDACTED:PRIVATE_KEY]",
     Severity::kCritical},
    {"GITHUB_TOKEN", R"(\b(?:github_pat_[A-Za-z0-9_]{20,}|gh[pousr]_[A-Za-z0-9]{20,})\b)", "[REDACTED:GITHUB_TOKEN]",
     Severity::kCritical},
    {"GITLAB_TOKEN", R"(\bglpat-[A-Za-z0-9_-]{20,}\b)", "[REDACTED:GITLAB_TOKEN]", Severity::kCritical},
    {"AWS_ACCESS_KEY", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", "[REDACTED:AWS_ACCESS_KEY]", Severity::kHigh},
    {"AWS_SECRET_KEY",
     R"((?im)(?:aws_?secret_?access_?key|secret_?access_?key)[\t-\r\x{85}\p{Z}]*[:=][\t-\r\x{85}\p{Z}]*['"]?([A-Za-z0-9/+=]{32,}))",
     "[REDACTED:AWS_SECRET_KEY]", Severity::kCritical},
    {"SLACK_TOKEN", R"(\bxox[baprs]-[A-Za-z0-9-]{20,}\b)", "[REDACTED:SLACK_TOKEN]", Severity::kCritical},
    {"DISCORD_WEBHOOK",
     R"(https://(?:(?:canary|ptb)\.)?(?:discord\.com|discordapp\.com)/api/webhooks/[0-9]{10,}/[A-Za-z0-9._-]{20,})",
     "[REDACTED:DISCORD_WEBHOOK]", Severity::kCritical},
    {"STRIPE_KEY", R"(\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{20,}\b)", "[REDACTED:STRIPE_KEY]", Severity::kCritical},
    {"GOOGLE_API_KEY", R"(\bAIza[0-9A-Za-z_-]{35}\b)", "[REDACTED:GOOGLE_API_KEY]", Severity::kHigh},
    {"JWT", R"(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)", "[REDACTED:JWT]", Severity::kHigh},
    {"BEARER_TOKEN", R"((?i)\bBearer[\t-\r\x{85}\p{Z}]+[A-Za-z0-9._~+/=-]{20,})", "[REDACTED:BEARER_TOKEN]",
     Severity::kHigh},
    {"SENSITIVE_ENV",
     R"((?im)^[\t-\r\x{85}\p{Z}]*(?:[A-Z0-9_]*(?:PASSWORD|TOKEN|SECRET|API_KEY|PRIVATE_KEY)[A-Z0-9_]*)[\t-\r\x{85}\p{Z}]*=[\t-\r\x{85}\p{Z}]*[^\t-\r\x{85}\p{Z}#][^\r\n]{5,})",
     "[REDACTED:SENSITIVE_ENV]", Severity::kHigh},
    {"SENSITIVE_VALUE",
     R"((?im)["']?(?:password|passwd|token|secret|api[_-]?key|private[_-]?key)["']?[\t-\r\x{85}\p{Z}]*[:=][\t-\r\x{85}\p{Z}]*["'][^"'\r\n]{8,}["'])",
     "[REDACTED:SENSITIVE_VALUE]", Severity::kMedium},
    {"HIGH_ENTROPY_CONTEXT",
     R"((?im)(?:nonce|credential|signing[_-]?key)[\t-\r\x{85}\p{Z}]*[:=][\t-\r\x{85}\p{Z}]*["']?[A-Za-z0-9+/=_-]{32,}["']?)",
     "[REDACTED:HIGH_ENTROPY_CONTEXT]", Severity::kLow},
}};

std::unique_ptr<RE2> compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_unique<RE2>(pattern, options);
  if (!regex->ok()) throw std::logic_error("invalid built-in scanner regex: " + regex->error());
  return regex;
}

// One slot per pattern: compiled on first use, then shared read-only by every thread.
struct LazyRegex {
  std::once_flag once;
  std::unique_ptr<RE2> regex;

  const RE2& get(std::string_view pattern) {
    std::call_once(once, [&] { regex = compile(pattern); });
    return *regex;
  }
};

constexpr std::string_view kEntropyCandidatePattern = R"(\b[A-Za-z0-9][A-Za-z0-9+/=_-]{22,254}[A-Za-z0-9]\b)";

}  // namespace

std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::kLow:
      return "low";
    case Severity::kMedium:
      return "medium";
    case Severity::kHigh:
      return "high";
    case Severity::kCritical:
      return "critical";
  }
  return "low";
}

std::vector<ScannerRule> build_scanner_rules() { return {kRules.begin(), kRules.end()}; }

const std::vector<ScannerRule>& scanner_rules() {
  static const std::vector<ScannerRule> rules = build_scanner_rules();
  return rules;
}

const RE2& rule_regex(std::size_t index) {
  static std::array<LazyRegex, kScannerRuleCount> slots;
  return slots.at(index).get(kRules.at(index).pattern);
}

const RE2& entropy_candidate_regex() {
  static LazyRegex slot;
  return slot.get(kEntropyCandidatePattern);
}

}  // namespace kestrum
