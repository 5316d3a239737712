// Strict UTF-8 checking, lossy decoding and Unicode White_Space handling.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Length in bytes of the valid UTF-8 sequence starting at bytes[0], or 0 when invalid/truncated.
std::size_t utf8_sequence_length(std::string_view bytes);

// The largest character boundary of valid UTF-8 `text` that is <= limit.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t limit);

// Number of code points of valid UTF-8 text.
std::size_t utf8_code_points(std::string_view text);

// The Unicode White_Space property (ICU).
bool is_unicode_white_space(char32_t c);

// UTS #46 "to ASCII" as URLs use it (non-transitional, bidi and joiner rules checked,
// hyphen and DNS length rules not): lower case, Punycode for other labels. None when the
// name is not a valid domain.
std::optional<std::string> domain_to_ascii(std::string_view utf8);

// `text` (valid UTF-8) without leading and trailing White_Space characters.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace kestrum
