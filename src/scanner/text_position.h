// Line and column of a byte offset: line = 1 + line feeds before it, column = 1 +
// code points since the last line feed (a carriage return is an ordinary character).
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrum {

struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// Counted from the beginning of the text.
TextPosition text_position(std::string_view text, std::size_t offset);

// Positions of non-decreasing offsets in one forward sweep, so that many findings
// on one long line cost the line's length once, not once per finding.
class PositionCursor {
 public:
  explicit PositionCursor(std::string_view text) : text_(text) {}
  // `offset` must not be smaller than the previous one.
  TextPosition advance_to(std::size_t offset);

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  TextPosition position_;
};

}  // namespace kestrum
