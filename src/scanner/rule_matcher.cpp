#include "scanner/rule_matcher.h"

#include <algorithm>
#include <cstdint>

#include <re2/re2.h>

// Running fourteen automata over every byte is what makes a plain scan slow. Every
// match of a rule contains one of a few literals (its "trigger": a vendor prefix or a
// keyword), so the scan finds the triggers in one pass, derives from each a window
// that holds every match containing it, merges the windows of each rule into
// disjoint regions and runs the rule's pattern only there, with the whole text as
// context for ^ and \b. Because every match lies inside one region and every match
// that starts in a region ends inside it, the matches are the ones a search over the
// whole text finds, in the same order.

namespace kestrum {
namespace {

enum RuleIndex : int {
  kPrivateKey,
  kGithubToken,
  kGitlabToken,
  kAwsAccessKey,
  kAwsSecretKey,
  kSlackToken,
  kDiscordWebhook,
  kStripeKey,
  kGoogleApiKey,
  kJwt,
  kBearerToken,
  kSensitiveEnv,
  kSensitiveValue,
  kHighEntropyContext,
};

// How far before its trigger a match may begin.
enum class Back : std::uint8_t {
  kBytes,    // at most `back_bytes` bytes before
  kEnvName,  // at the start of the white space before the NAME that holds the trigger
};

// How far after its trigger a match may end.
enum class Reach : std::uint8_t {
  kFixed,       // at most `length` bytes from the trigger
  kGraphicRun,  // inside the run of printable ASCII from the trigger: the token rules match
                // only ASCII letters, digits and punctuation
  kAssignment,  // name, separator and value: the value starts in one of the first three
                // white-space separated tokens from the trigger and never crosses CR or LF
};

struct RuleShape {
  Back back;
  std::uint8_t back_bytes;
  Reach reach;
  std::uint8_t length;
  bool folds_case;  // case-insensitive keyword rules
};

constexpr std::array<RuleShape, kScannerRuleCount> kShapes{{
    {Back::kBytes, 0, Reach::kFixed, 35, false},  // "-----BEGIN OPENSSH PRIVATE KEY-----"
    {Back::kBytes, 0, Reach::kGraphicRun, 0, false},
    {Back::kBytes, 0, Reach::kGraphicRun, 0, false},
    {Back::kBytes, 0, Reach::kGraphicRun, 0, false},
    {Back::kBytes, 4, Reach::kAssignment, 0, true},  // "aws_" before "secret"
    {Back::kBytes, 0, Reach::kGraphicRun, 0, false},
    {Back::kBytes, 29, Reach::kGraphicRun, 0, false},  // "https://canary.discordapp.com"
    {Back::kBytes, 0, Reach::kGraphicRun, 0, false},
    {Back::kBytes, 0, Reach::kGraphicRun, 0, false},
    {Back::kBytes, 0, Reach::kGraphicRun, 0, false},
    {Back::kBytes, 0, Reach::kAssignment, 0, true},
    {Back::kEnvName, 0, Reach::kAssignment, 0, true},
    {Back::kBytes, 1, Reach::kAssignment, 0, true},  // an opening quote
    {Back::kBytes, 0, Reach::kAssignment, 0, true},
}};

constexpr std::uint16_t rule_bit(int rule) { return static_cast<std::uint16_t>(1U << rule); }

struct Trigger {
  std::string_view literal;  // lower case when `fold` is set
  bool fold;
  std::uint16_t rules;
};

constexpr Trigger kTriggers[] = {
    {"-----BEGIN ", false, rule_bit(kPrivateKey)},
    {"github_pat_", false, rule_bit(kGithubToken)},
    {"ghp_", false, rule_bit(kGithubToken)},
    {"gho_", false, rule_bit(kGithubToken)},
    {"ghu_", false, rule_bit(kGithubToken)},
    {"ghs_", false, rule_bit(kGithubToken)},
    {"ghr_", false, rule_bit(kGithubToken)},
    {"glpat-", false, rule_bit(kGitlabToken)},
    {"AKIA", false, rule_bit(kAwsAccessKey)},
    {"ASIA", false, rule_bit(kAwsAccessKey)},
    {"secret", true, rule_bit(kAwsSecretKey) | rule_bit(kSensitiveEnv) | rule_bit(kSensitiveValue)},
    {"xoxb-", false, rule_bit(kSlackToken)},
    {"xoxa-", false, rule_bit(kSlackToken)},
    {"xoxp-", false, rule_bit(kSlackToken)},
    {"xoxr-", false, rule_bit(kSlackToken)},
    {"xoxs-", false, rule_bit(kSlackToken)},
    {"/api/webhooks/", false, rule_bit(kDiscordWebhook)},
    {"sk_live_", false, rule_bit(kStripeKey)},
    {"sk_test_", false, rule_bit(kStripeKey)},
    {"rk_live_", false, rule_bit(kStripeKey)},
    {"rk_test_", false, rule_bit(kStripeKey)},
    {"AIza", false, rule_bit(kGoogleApiKey)},
    {"eyJ", false, rule_bit(kJwt)},
    {"bearer", true, rule_bit(kBearerToken)},
    {"password", true, rule_bit(kSensitiveEnv) | rule_bit(kSensitiveValue)},
    {"passwd", true, rule_bit(kSensitiveValue)},
    {"token", true, rule_bit(kSensitiveEnv) | rule_bit(kSensitiveValue)},
    {"api_key", true, rule_bit(kSensitiveEnv) | rule_bit(kSensitiveValue)},
    {"api-key", true, rule_bit(kSensitiveValue)},
    {"apikey", true, rule_bit(kSensitiveValue)},
    {"private_key", true, rule_bit(kSensitiveEnv) | rule_bit(kSensitiveValue)},
    {"private-key", true, rule_bit(kSensitiveValue)},
    {"privatekey", true, rule_bit(kSensitiveValue)},
    {"nonce", true, rule_bit(kHighEntropyContext)},
    {"credential", true, rule_bit(kHighEntropyContext)},
    {"signing", true, rule_bit(kHighEntropyContext)},
};
constexpr std::size_t kTriggerCount = std::size(kTriggers);

constexpr std::uint16_t kFoldingRules = [] {
  std::uint16_t mask = 0;
  for (int rule = 0; rule < static_cast<int>(kScannerRuleCount); ++rule) {
    if (kShapes[static_cast<std::size_t>(rule)].folds_case) mask |= rule_bit(rule);
  }
  return mask;
}();

constexpr unsigned char ascii_lower(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = ascii_lower(static_cast<unsigned char>(b));
  return table;
}();

// The first two bytes with bit 0x20 set: ASCII letters in lower case, other bytes moved
// consistently, so a key may only gather a few unrelated pairs, never lose one.
constexpr unsigned pair_key(unsigned char first, unsigned char second) {
  return (static_cast<unsigned>(first) << 8 | second) | 0x2020U;
}

// Triggers grouped by the key of their first two bytes.
struct TriggerIndex {
  std::array<std::uint8_t, 65536> pairs{};     // 1 when some trigger opens with the pair
  std::array<std::uint8_t, 65536> group_of{};  // 1-based index into groups
  std::vector<std::vector<std::uint8_t>> groups{1};

  TriggerIndex() {
    for (std::size_t i = 0; i < kTriggerCount; ++i) {
      const std::string_view literal = kTriggers[i].literal;
      const unsigned key = pair_key(static_cast<unsigned char>(literal[0]), static_cast<unsigned char>(literal[1]));
      if (group_of[key] == 0) {
        group_of[key] = static_cast<std::uint8_t>(groups.size());
        groups.emplace_back();
      }
      groups[group_of[key]].push_back(static_cast<std::uint8_t>(i));
      pairs[key] = 1;
    }
  }
};

const TriggerIndex& trigger_index() {
  static const TriggerIndex index;
  return index;
}

bool trigger_at(const unsigned char* bytes, std::size_t size, std::size_t at, const Trigger& trigger) {
  const std::string_view literal = trigger.literal;
  if (size - at < literal.size()) return false;
  for (std::size_t k = 0; k < literal.size(); ++k) {
    const unsigned char byte = trigger.fold ? kLower[bytes[at + k]] : bytes[at + k];
    if (byte != static_cast<unsigned char>(literal[k])) return false;
  }
  return true;
}

struct TriggerHit {
  std::size_t at;
  std::uint8_t trigger;
};

void collect_triggers(const TriggerIndex& index, const unsigned char* bytes, std::size_t size, std::size_t at,
                      std::vector<TriggerHit>& hits) {
  const unsigned key = pair_key(bytes[at], bytes[at + 1]);
  for (const std::uint8_t trigger : index.groups[index.group_of[key]]) {
    if (trigger_at(bytes, size, at, kTriggers[trigger])) hits.push_back({at, trigger});
  }
}

// Under Unicode case folding, U+017F (long s) matches "s" and U+212A (Kelvin sign)
// matches "k"; no other non-ASCII character folds into ASCII. A text holding either
// is matched over its whole length by the case-insensitive rules.
bool has_ascii_fold_alias(std::string_view text) {
  return text.find("\xC5\xBF") != std::string_view::npos || text.find("\xE2\x84\xAA") != std::string_view::npos;
}

// Byte length of the White_Space character at `at`, or 0.
std::size_t white_space_at(const unsigned char* b, std::size_t size, std::size_t at) {
  const unsigned char c = b[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2) return 0;
  const std::size_t left = size - at;
  if (c == 0xC2) return left >= 2 && (b[at + 1] == 0x85 || b[at + 1] == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  const unsigned char c1 = b[at + 1], c2 = b[at + 2];
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    if (c1 == 0x80) return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
    return c1 == 0x81 && c2 == 0x9F ? 3 : 0;
  }
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
  return 0;
}

// Byte length of the White_Space character that ends just before `end`, or 0.
std::size_t white_space_before(const unsigned char* b, std::size_t size, std::size_t end) {
  if (end == 0) return 0;
  const unsigned char last = b[end - 1];
  if (last < 0x80) return white_space_at(b, size, end - 1);
  if (end >= 2 && b[end - 2] == 0xC2) return white_space_at(b, size, end - 2);
  if (end >= 3 && b[end - 3] >= 0xE1 && b[end - 3] <= 0xE3) return white_space_at(b, size, end - 3);
  return 0;
}

bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_graphic_ascii(unsigned char c) { return c > 0x20 && c < 0x7F; }

// Window bounds for triggers met in increasing order. Each bound is remembered, so a
// long token or line holding many triggers is walked once, not once per trigger.
class WindowBounds {
 public:
  explicit WindowBounds(std::string_view text)
      : b_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}

  std::size_t graphic_end(std::size_t at) {
    if (at >= graphic_from_ && at < graphic_end_) return graphic_end_;
    std::size_t i = at;
    while (i < size_ && is_graphic_ascii(b_[i])) ++i;
    graphic_from_ = at;
    graphic_end_ = i;
    return i;
  }

  std::size_t assignment_end(std::size_t at) {
    if (at >= token_from_ && at < token_end_) return assignment_end_;
    const std::size_t end0 = next_space(at);
    const std::size_t start2 = next_token(next_space(next_token(end0)));
    token_from_ = at;
    token_end_ = end0;
    assignment_end_ = line_end(start2);
    return assignment_end_;
  }

  // The start of the white space before the NAME run holding `at`, never below `floor`.
  std::size_t env_start(std::size_t at, std::size_t floor) const {
    std::size_t i = at;
    while (i > floor && is_name_byte(b_[i - 1])) --i;
    while (i > floor) {
      const std::size_t width = white_space_before(b_, size_, i);
      if (width == 0) break;
      i -= width;
    }
    return std::max(i, floor);
  }

 private:
  std::size_t next_space(std::size_t i) const {
    while (i < size_ && white_space_at(b_, size_, i) == 0) ++i;
    return i;
  }
  std::size_t next_token(std::size_t i) const {
    while (i < size_) {
      const std::size_t width = white_space_at(b_, size_, i);
      if (width == 0) break;
      i += width;
    }
    return i;
  }
  // The first CR or LF at or after `i`.
  std::size_t line_end(std::size_t i) {
    if (i >= line_from_ && i <= line_end_) return line_end_;
    line_from_ = i;
    while (i < size_ && b_[i] != '\n' && b_[i] != '\r') ++i;
    line_end_ = i;
    return i;
  }

  const unsigned char* b_;
  std::size_t size_;
  std::size_t graphic_from_ = 1, graphic_end_ = 0;
  std::size_t token_from_ = 1, token_end_ = 0, assignment_end_ = 0;
  std::size_t line_from_ = 1, line_end_ = 0;
};

// Disjoint regions in increasing order; windows arrive with non-decreasing starts.
class Regions {
 public:
  void add(std::size_t lo, std::size_t hi) {
    if (!spans_.empty() && lo < spans_.back().end) {
      spans_.back().end = std::max(spans_.back().end, hi);
    } else {
      spans_.push_back({lo, hi});
    }
  }
  std::size_t last_end() const { return spans_.empty() ? 0 : spans_.back().end; }
  const std::vector<MatchSpan>& spans() const { return spans_; }

 private:
  std::vector<MatchSpan> spans_;
};

void match_in_regions(const RE2& regex, std::string_view text, const std::vector<MatchSpan>& regions,
                      std::vector<MatchSpan>& out) {
  std::size_t pos = 0;
  re2::StringPiece match;
  for (const MatchSpan& region : regions) {
    pos = std::max(pos, region.start);
    while (pos < region.end && regex.Match(text, pos, region.end, RE2::UNANCHORED, &match, 1)) {
      const auto start = static_cast<std::size_t>(match.data() - text.data());
      const std::size_t end = start + match.size();
      out.push_back({start, end});
      pos = end > start ? end : end + 1;  // no rule matches the empty text; stay safe anyway
    }
  }
}

}  // namespace

RuleMatches find_rule_matches(std::string_view text) {
  const TriggerIndex& index = trigger_index();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();

  std::array<Regions, kScannerRuleCount> regions;
  const std::uint16_t whole_text_rules = has_ascii_fold_alias(text) ? kFoldingRules : 0;
  for (int rule = 0; rule < static_cast<int>(kScannerRuleCount); ++rule) {
    if (whole_text_rules & rule_bit(rule)) regions[static_cast<std::size_t>(rule)].add(0, size);
  }

  // First the trigger positions, in a tight loop; then their windows.
  std::vector<TriggerHit> hits;
  // Pairs that may open a trigger are common enough (a few in a hundred bytes) that a
  // branch per byte mispredicts often: note them without branching, block by block.
  constexpr std::size_t kBlock = 4096;
  std::array<std::uint32_t, kBlock + 1> noted;
  for (std::size_t block = 0; block + 1 < size; block += kBlock) {
    const std::size_t block_end = std::min(block + kBlock, size - 1);
    std::size_t count = 0;
    for (std::size_t at = block; at < block_end; ++at) {
      noted[count] = static_cast<std::uint32_t>(at - block);
      count += index.pairs[pair_key(bytes[at], bytes[at + 1])];
    }
    for (std::size_t k = 0; k < count; ++k) collect_triggers(index, bytes, size, block + noted[k], hits);
  }

  WindowBounds bounds(text);
  for (const TriggerHit& hit : hits) {
    const std::size_t at = hit.at;
    std::uint16_t rules = static_cast<std::uint16_t>(kTriggers[hit.trigger].rules & ~whole_text_rules);
    while (rules != 0) {
      const int rule = __builtin_ctz(rules);
      rules = static_cast<std::uint16_t>(rules & (rules - 1));
      const RuleShape& shape = kShapes[static_cast<std::size_t>(rule)];
      Regions& rule_regions = regions[static_cast<std::size_t>(rule)];
      std::size_t lo;
      if (shape.back == Back::kEnvName) {
        // Stop at the current region: anything below it is merged anyway.
        const std::size_t last = rule_regions.last_end();
        lo = bounds.env_start(at, last > 0 ? last - 1 : 0);
      } else {
        lo = at >= shape.back_bytes ? at - shape.back_bytes : 0;
      }
      std::size_t hi = size;
      switch (shape.reach) {
        case Reach::kFixed:
          hi = std::min(size, at + shape.length);
          break;
        case Reach::kGraphicRun:
          hi = bounds.graphic_end(at);
          break;
        case Reach::kAssignment:
          hi = bounds.assignment_end(at);
          break;
      }
      rule_regions.add(lo, hi);
    }
  }

  RuleMatches matches;
  for (std::size_t rule = 0; rule < kScannerRuleCount; ++rule) {
    if (regions[rule].spans().empty()) continue;
    match_in_regions(rule_regex(rule), text, regions[rule].spans(), matches[rule]);
  }
  return matches;
}

namespace {

// Byte classes of the candidate pattern \b[A-Za-z0-9][A-Za-z0-9+/=_-]{22,254}[A-Za-z0-9]\b.
enum : std::uint8_t { kInRun = 1, kAlnum = 2, kBreak = 4 };  // kBreak: + / = - (in a run, not a word byte)

constexpr std::array<std::uint8_t, 256> kCandidateClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool brk = c == '+' || c == '/' || c == '=' || c == '-';
    std::uint8_t bits = 0;
    if (alnum || brk || c == '_') bits |= kInRun;
    if (alnum) bits |= kAlnum;
    if (brk) bits |= kBreak;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}();

constexpr std::size_t kCandidateMin = 24;
constexpr std::size_t kCandidateMax = 256;

// Inside a maximal run [first, last) of run bytes the pattern's (ASCII) word boundaries
// fall only at the run's edges and beside + / = -, so a match starts at a letter or
// digit that opens the run or follows such a symbol, and ends after a letter or digit
// that closes the run or precedes one. Leftmost-first with a greedy middle takes, for
// the first start that has one, the farthest end 24 to 256 bytes away.
void candidates_in_run(const unsigned char* b, std::size_t first, std::size_t last, std::vector<MatchSpan>& out) {
  auto is_start = [&](std::size_t p) {
    return (kCandidateClass[b[p]] & kAlnum) && (p == first || (kCandidateClass[b[p - 1]] & kBreak));
  };
  auto is_end = [&](std::size_t e) {
    return (kCandidateClass[b[e - 1]] & kAlnum) && (e == last || (kCandidateClass[b[e]] & kBreak));
  };
  std::size_t scanned = first;  // every end <= scanned has been looked at
  std::size_t best_end = 0;     // the farthest valid end <= scanned, 0 when none
  std::size_t p = first;
  while (p + kCandidateMin <= last) {
    if (!is_start(p)) {
      ++p;
      continue;
    }
    const std::size_t limit = std::min(last, p + kCandidateMax);
    while (scanned < limit) {
      ++scanned;
      if (is_end(scanned)) best_end = scanned;
    }
    if (best_end >= p + kCandidateMin) {
      out.push_back({p, best_end});
      p = best_end;
    } else {
      ++p;
    }
  }
}

}  // namespace

std::vector<MatchSpan> find_entropy_candidates(std::string_view text) {
  std::vector<MatchSpan> out;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  // Most runs are short identifiers: count the current run's length without branching
  // on every byte and leave the loop only when a run reaches the minimum length.
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t in_run = kCandidateClass[b[i]] & kInRun;
    run = (run + 1) & (std::size_t{0} - in_run);
    if (run < kCandidateMin) continue;
    const std::size_t first = i + 1 - run;
    std::size_t last = i + 1;
    while (last < size && (kCandidateClass[b[last]] & kInRun)) ++last;
    candidates_in_run(b, first, last, out);
    i = last;  // b[last] ends the run (or the text ended)
    run = 0;
  }
  return out;
}

}  // namespace kestrum
