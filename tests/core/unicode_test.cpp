/*
 * Feeds byte strings, written as hex escapes where the exact bytes matter, to the UTF-8 and
 * white-space helpers. Validation refuses malformed input, lossy decoding replaces it, and cutting
 * and trimming work on whole characters.
 */
#include <gtest/gtest.h>

#include "core/unicode.h"

namespace kestrum {
namespace {

TEST(Utf8Test, StrictValidity) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii that is longer than eight bytes", true},
      {"caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x94\x91", true},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"abcdefgh\xe2\x80", false},  // truncated after an ASCII run
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8Test, LossyDecodingReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("a\xe2\x80z"), "a\xEF\xBF\xBDz");          // one truncated sequence, one U+FFFD
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // each invalid byte
  // Only the fourth byte is absent, so the three bytes present are one valid start and give one
  // U+FFFD, not three.
  EXPECT_EQ(utf8_lossy("\xf0\x9f\x94"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("ok \xe2\x80\x99"), "ok \xe2\x80\x99");
}

TEST(Utf8Test, FloorBoundaryNeverSplitsACharacter) {
  // The literal is split because b is a hex digit and would otherwise be taken into the \x99
  // escape. The five bytes are a at 0, the quotation mark at 1 to 3 and b at 4, so offsets 2 and 3
  // go back to 1, and 99 is cut to 5.
  const std::string text =
      "a\xe2\x80\x99"
      "b";  // a ’ b
  EXPECT_EQ(utf8_floor_boundary(text, 0), 0u);
  EXPECT_EQ(utf8_floor_boundary(text, 1), 1u);
  EXPECT_EQ(utf8_floor_boundary(text, 2), 1u);
  EXPECT_EQ(utf8_floor_boundary(text, 3), 1u);
  EXPECT_EQ(utf8_floor_boundary(text, 4), 4u);
  EXPECT_EQ(utf8_floor_boundary(text, 99), text.size());
  EXPECT_EQ(utf8_code_points(text), 3u);
}

TEST(WhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_white_space("\xe3\x80\x80\t A+B \xc2\xa0\xc2\x85"), "A+B");  // U+3000, NBSP, NEL
  EXPECT_EQ(trim_unicode_white_space("\xe2\x80\x8b"
                                     "x"),
            "\xe2\x80\x8b"
            "x");  // U+200B is not White_Space
  // Text made only of white space trims to an empty string.
  EXPECT_EQ(trim_unicode_white_space(" \n "), "");
  EXPECT_TRUE(is_unicode_white_space(0x2029));
  EXPECT_FALSE(is_unicode_white_space(U'x'));
}

}  // namespace
}  // namespace kestrum
