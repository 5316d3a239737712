// One hit of a rule (or of the entropy test) in one text: its stable fingerprint,
// position, masked excerpt and message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "scanner/rules.h"
#include "scanner/text_position.h"

namespace kestrum {

struct Finding {
  std::string id;  // finding_fingerprint of the fields below
  std::string rule_id;
  Severity severity = Severity::kLow;
  std::string file_name;
  std::optional<std::uint64_t> line;    // 1-based; line feeds before the match
  std::optional<std::uint64_t> column;  // 1-based, in code points
  std::string redacted_match;
  std::string message;
  bool can_redact = false;
  // UTF-8 byte offsets of the match, end exclusive; never sent to the page.
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool operator==(const Finding&) const = default;
};

// `start`/`end` must fall on character boundaries of `text`. Line and column are
// counted from the beginning of the text.
Finding make_finding(std::string_view draft_id, std::string_view file_name, std::string_view text,
                     std::string_view rule_id, Severity severity, std::uint64_t start, std::uint64_t end,
                     bool can_redact);
// The same with line and column already known (scans compute them in one sweep).
Finding make_finding(std::string_view draft_id, std::string_view file_name, std::string_view text,
                     std::string_view rule_id, Severity severity, std::uint64_t start, std::uint64_t end,
                     bool can_redact, TextPosition position);

// Lower-case hex SHA-256 of draftId 0x00 fileName 0x00 ruleId start(u64 LE) end(u64 LE).
std::string finding_fingerprint(std::string_view draft_id, std::string_view file_name, std::string_view rule_id,
                                std::uint64_t start, std::uint64_t end);

// 24..256 bytes, at least three of the classes lower/upper/digit/"+-/=_", and a
// Shannon entropy of at least 4.2 bits per byte.
bool is_high_entropy(std::string_view candidate);

// A match of more than 8 characters keeps its first 4 and last 3 around six U+2022;
// a shorter one becomes eight U+2022.
std::string mask_match(std::string_view matched);

// "Potential aws access key detected locally."
std::string finding_message(std::string_view rule_id);

// {"id","ruleId","severity","fileName","line","column","redactedMatch","message","canRedact"}
void put_finding_json(JsonTextSink& sink, const Finding& finding);

}  // namespace kestrum
