/*
 * Checks, repairs, measures and trims UTF-8, and converts domain names to ASCII through ICU. One
 * function judges whether a sequence is valid, and both the checker and the lossy decoder step
 * through their input by the length it returns. The code point decoders, the trimming, the
 * counting and the boundary search do no checking of their own, so their input must already be
 * valid UTF-8.
 */
#include "core/unicode.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>

#include "core/ascii.h"

namespace kestrum {
namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one code point at `text[i]` of valid UTF-8 and advances i.
char32_t decode_at(std::string_view text, std::size_t& i) {
  // The lead byte alone gives the length, and the bytes after it are read without a bounds check:
  // truncated text would be read past its end.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
  char32_t c = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += n;
  return c;
}

// Decodes the code point that ends just before `end` and moves end back.
char32_t decode_before(std::string_view text, std::size_t& end) {
  // Needs end > 0, or the subtraction wraps round.
  std::size_t start = end - 1;
  while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  std::size_t i = start;
  const char32_t c = decode_at(text, i);
  end = start;
  return c;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so neither is a
  // lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // The narrowed second byte shuts out overlong forms after E0 and F0, and values above U+10FFFF
    // after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < 2) return 0;
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (k >= bytes.size() || !is_continuation(static_cast<unsigned char>(bytes[k]))) return 0;
  }
  return n;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs dominate real text: skip them eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      __builtin_memcpy(&word, bytes.data() + i, 8);
      // The mask tests the top bit of all eight bytes at once, whatever the byte order. A word
      // with any non-ASCII byte falls to the code below, which steps over the ASCII bytes before
      // it singly.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(bytes.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = utf8_sequence_length(bytes.substr(i));
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // A maximal subpart: the lead byte plus the continuation bytes that were still acceptable.
    std::size_t skip = 1;
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    // The ranges repeat those of utf8_sequence_length and must stay in step with them. E2 82 41
    // skips two bytes, giving one replacement and then "A"; ED A0 80 skips one byte at a time,
    // giving three.
    if (b0 >= 0xC2 && b0 <= 0xF4) {
      unsigned char lo = 0x80, hi = 0xBF;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
      const std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
      if (i + 1 < bytes.size()) {
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        if (b1 >= lo && b1 <= hi) {
          skip = 2;
          while (skip < need && i + skip < bytes.size() &&
                 is_continuation(static_cast<unsigned char>(bytes[i + skip]))) {
            ++skip;
          }
        }
      }
    }
    out.append(kReplacement);
    i += skip;
  }
  return out;
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t limit) {
  // Returning here also keeps text[limit] inside the text. Below, a continuation byte at the limit
  // means the cut would split a character: for C3 A9 and limit 1 the result is 0.
  if (limit >= text.size()) return text.size();
  while (limit > 0 && is_continuation(static_cast<unsigned char>(text[limit]))) --limit;
  return limit;
}

std::size_t utf8_code_points(std::string_view text) {
  std::size_t count = 0;
  // Each code point has exactly one byte that is not a continuation byte.
  for (const char c : text) count += !is_continuation(static_cast<unsigned char>(c));
  return count;
}

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Stopping at begin leaves an empty view for text that is all white space. The result points
  // into the caller's text and must not outlive it.
  while (end > begin) {
    std::size_t prev = end;
    if (!is_unicode_white_space(decode_before(text, prev))) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> domain_to_ascii(std::string_view utf8) {
  // Plain ASCII names without Punycode labels only change case: ICU's data need not be
  // loaded for them.
  if (std::ranges::all_of(utf8, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower = ascii_lowercase(utf8);
    if (!lower.starts_with("xn--") && lower.find(".xn--") == std::string::npos) return lower;
  }
  // Opened once and kept for the life of the process. A failed opening is kept too: every later
  // name that gets this far then yields nullopt.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (idna == nullptr || utf8.size() > 0x7FFF'FFFF) return std::nullopt;
  // Errors of the rules URLs leave off: hyphen placement and DNS lengths.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A first guess at the size. If it is too small, ICU reports the length it needs and the second
  // attempt uses exactly that; a missing terminator is only a warning, not a failure.
  std::string out(utf8.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // Rule violations arrive in info.errors while status still reports success, so both must be
    // checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace kestrum
