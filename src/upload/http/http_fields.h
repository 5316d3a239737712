// Header fields and media types as the transport accepts them: anything that could split
// a header line or smuggle a second one is refused before a request is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"

#include "upload/http/transport_error.h"

namespace kestrum::http {

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

// The name must be an RFC 9110 token; the value may hold visible characters, spaces, tabs
// and bytes above 0x7F, but no other control character (CR, LF and NUL above all).
// Errors are kInvalidHeader.
TransportResult<void> check_header(std::string_view name, std::string_view value);

// type "/" subtype, then optional "; name=value" parameters (token or quoted string), as
// RFC 9110 writes a media type.
// Errors are kInvalidMediaType.
TransportResult<void> check_media_type(std::string_view text);

// The first header of that name, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

using kestrum::equals_ignoring_ascii_case;

}  // namespace kestrum::http
