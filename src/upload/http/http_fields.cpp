/*
 * Checks header fields and media types by consuming a string_view from the front. The small
 * readers each remove what they accept, and check_media_type chains them so that whatever is left
 * unread decides the next step or the refusal. Nothing is rewritten or normalised: a text is
 * accepted as it stands or refused with an error.
 */
#include "upload/http/http_fields.h"

#include <algorithm>

#include "core/ascii.h"

namespace kestrum::http {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_tchar); }

// Reads a token from the front of `text`.
std::string_view take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_tchar(text[n])) ++n;
  // An empty result means that no token starts here; callers test for it.
  const auto token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

void skip_ows(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Reads a quoted string (with backslash escapes) from the front of `text`.
bool take_quoted_string(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // Where char is signed, bytes above 0x7F are negative and would pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (text[i] == '\\') {
      // Stepping over the escaped character keeps \" from closing the string; a backslash at the
      // very end leaves nothing to escape.
      if (++i == text.size()) return false;
      const auto escaped = static_cast<unsigned char>(text[i]);
      if ((escaped < 0x20 && escaped != '\t') || escaped == 0x7F) return false;
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return false;
}

}  // namespace

TransportResult<void> check_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) return transport_failure(TransportErrorKind::kInvalidHeader, "invalid header name");
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return transport_failure(TransportErrorKind::kInvalidHeader,
                               "invalid header value for " + std::string(name) + ": control character");
    }
  }
  return {};
}

TransportResult<void> check_media_type(std::string_view text) {
  const auto refuse = [&] {
    return transport_failure(TransportErrorKind::kInvalidMediaType, "invalid media type: " + std::string(text));
  };
  std::string_view rest = text;
  // For "text/plain; charset=utf-8" this reads "text" and stops at the slash; the loop then takes
  // ";", "charset", "=" and "utf-8". A space around "=" is refused, since spaces are skipped only
  // around semicolons.
  if (take_token(rest).empty() || rest.empty() || rest.front() != '/') return refuse();
  rest.remove_prefix(1);
  if (take_token(rest).empty()) return refuse();
  while (true) {
    skip_ows(rest);
    if (rest.empty()) return {};
    if (rest.front() != ';') return refuse();
    rest.remove_prefix(1);
    skip_ows(rest);
    // The semicolon stays unread, so in "text/plain;;a=b" the next round takes it as the
    // separator.
    if (rest.empty() || rest.front() == ';') continue;  // an empty parameter is allowed
    if (take_token(rest).empty() || rest.empty() || rest.front() != '=') return refuse();
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '"') {
      if (!take_quoted_string(rest)) return refuse();
    } else if (take_token(rest).empty()) {
      return refuse();
    }
  }
}

std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    // The view points into `headers` and is valid only while that vector and its strings stay
    // unchanged.
    if (equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

}  // namespace kestrum::http
