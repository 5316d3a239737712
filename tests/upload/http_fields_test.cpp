/*
 * Checks the rules that header fields and media types must meet before they go into a request, and
 * how a reply's headers are searched. Each table pairs an input with whether it is accepted; a
 * refusal must also carry the error kind of its own check. The rows with CR and LF matter most,
 * since such bytes would start a new header line.
 */
#include "upload/http/http_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrum::http {
namespace {

TEST(HttpFieldsTest, HeaderNamesAndValues) {
  struct Case {
    std::string name;
    std::string value;
    bool accepted;
  };
  // An empty value is fine, an empty name is not. The NUL row passes its length, 3, because a
  // plain literal would end at the NUL and leave just "a".
  const Case cases[] = {
      {"Authorization", "Bearer id.token", true},
      {"x-amz-meta-upload-id", "", true},
      {"X-Tab", "a\tb", true},
      {"X-Latin", "caf\xC3\xA9", true},  // bytes above 0x7F are field content
      {"X-Split", "a\r\nX-Injected: 1", false},
      {"X-Cr", "a\rb", false},
      {"X-Lf", "a\nb", false},
      {"X-Nul", std::string("a\0b", 3), false},
      {"X-Del", "a\x7f", false},
      {"X-Bell", "a\x07", false},
      {"", "v", false},
      {"Bad Name", "v", false},
      {"Bad:Name", "v", false},
      {"Bad\r\nName", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.value);
    auto checked = check_header(c.name, c.value);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error().kind, TransportErrorKind::kInvalidHeader);
    }
  }
}

TEST(HttpFieldsTest, MediaTypes) {
  // A trailing semicolon is accepted, but a parameter without a value or with an unclosed quote is
  // not. Quoting does not make CR LF acceptable.
  const std::pair<std::string, bool> cases[] = {
      {"text/plain", true},
      {"application/vnd.api+json; charset=utf-8", true},
      {"text/plain;charset=\"a b\\\"c\"", true},
      {"text/plain;", true},
      {"application/octet-stream ; a=1 ;b=2", true},
      {"", false},
      {"text", false},
      {"text/", false},
      {"/plain", false},
      {"text/pl ain", false},
      {"text/plain; charset", false},
      {"text/plain; charset=\"open", false},
      {"text/plain\r\nX-Injected: 1", false},
      {"text/plain; a=\"b\r\nc\"", false},
      {"t\xC3\xA9xt/plain", false},
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text);
    auto checked = check_media_type(text);
    EXPECT_EQ(checked.has_value(), accepted);
    if (!checked) {
      EXPECT_EQ(checked.error().kind, TransportErrorKind::kInvalidMediaType);
    }
  }
}

TEST(HttpFieldsTest, FindHeaderIgnoresCaseAndTakesTheFirst) {
  const std::vector<Header> headers = {{"Retry-After", "30"}, {"retry-after", "60"}};
  EXPECT_EQ(find_header(headers, "RETRY-AFTER"), std::optional<std::string_view>("30"));
  EXPECT_EQ(find_header(headers, "Location"), std::nullopt);
}

}  // namespace
}  // namespace kestrum::http
