/*
 * Turns byte offsets into line and column by counting on from the last offset asked for.
 */
#include "scanner/text_position.h"

#include <cstring>

namespace kestrum {
namespace {

std::uint64_t count_code_points(const char* begin, const char* end) {
  std::uint64_t count = 0;
  // Continuation bytes have the form 10xxxxxx, so the two bytes of é count once.
  for (const char* p = begin; p < end; ++p) count += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
  return count;
}

}  // namespace

TextPosition text_position(std::string_view text, std::size_t offset) {
  return PositionCursor(text).advance_to(offset);
}

TextPosition PositionCursor::advance_to(std::size_t offset) {
  const char* from = text_.data() + offset_;
  const char* to = text_.data() + offset;
  const char* line_start = from;
  while (const void* found = std::memchr(line_start, '\n', static_cast<std::size_t>(to - line_start))) {
    ++position_.line;
    position_.column = 1;
    line_start = static_cast<const char*>(found) + 1;
  }
  // Without a line feed in this stretch the column continues from the previous call; otherwise
  // from 1.
  position_.column += count_code_points(line_start, to);
  offset_ = offset;
  return position_;
}

}  // namespace kestrum
