// The rules every id, link, storage URL and header set from the drop service must pass
// before it is used. Each failure is OMBRAIL_INVALID_RESPONSE with a fixed English detail
// (or the URL parser's text) as internal cause.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kestrum {

inline constexpr std::string_view kStorageBucket = "ombrail-drop-production";

// Exactly 16 bytes, each an ASCII letter, digit, underscore or hyphen.
Result<void> validate_upload_id(std::string_view id);

// https on the drop host, no user or password, no query or fragment (not even empty),
// path exactly "/d/<id>".
Result<void> validate_share_url(std::string_view url, std::string_view upload_id);

// The share URL as the URL parser writes it: scheme and host in lower case, the default
// port dropped, spaces, tabs and newlines gone.
Result<std::string> normalised_share_url(std::string_view url);

// The longest share URL that validate_share_url lets through, as normalised_share_url
// writes it: the form is fixed but for the port, which the rule does not examine, so a
// five-digit port is reserved.
std::string longest_ombrail_share_url();

// https on the storage host, no user or password, no fragment, path
// "/ombrail-drop-production/uploads/<id>", and a presigned query whose last
// X-Amz-Algorithm, -Credential, -Expires and -Signature all pass.
Result<void> validate_storage_url(std::string_view url, std::string_view upload_id);

// Exactly content-type, if-none-match, x-amz-meta-upload-id and x-amz-meta-expected-size
// (names in any ASCII case, each once) with their expected values; returns them by
// lower-case name.
Result<std::map<std::string, std::string>> validate_required_headers(const std::map<std::string, std::string>& received,
                                                                     std::string_view upload_id,
                                                                     std::string_view mime_type, std::uint64_t size);

}  // namespace kestrum
