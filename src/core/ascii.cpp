/*
 * Applies ascii_lower byte by byte, so UTF-8 sequences pass through unchanged and texts of
 * different length are never equal.
 */
#include "core/ascii.h"

#include <algorithm>

namespace kestrum {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace kestrum
