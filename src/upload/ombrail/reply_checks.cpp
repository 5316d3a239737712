/*
 * Decides whether a reply from the drop service may be used, by comparing it with values the
 * caller already holds and never by repairing it. The upload id comes first: the link, storage and
 * header checks build their expected text from the id they are given and do not examine its form.
 * Both URL checks share one parsing helper, so a parse error and a broken rule reach the caller as
 * the same kind of error. Nothing here keeps state between calls.
 */
#include "upload/ombrail/reply_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "build_config.h"
#include "upload/http/url.h"
#include "upload/ombrail/ombrail_api.h"

namespace kestrum {
namespace {

constexpr std::size_t kUploadIdBytes = 16;
constexpr std::uint64_t kMaxPresignSeconds = 300;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::array<std::string_view, 4> kUploadHeaders{"content-type", "if-none-match", "x-amz-meta-upload-id",
                                                         "x-amz-meta-expected-size"};

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Digits with at most one leading "+", leading zeros allowed, within 1..300.
bool valid_presign_lifetime(std::string_view text) {
  // std::from_chars takes no plus sign, so it goes first: "+300" is read as 300, while "++5" still
  // holds a sign and fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // all_of is true for an empty range, so a lone "+" needs the explicit empty test.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return false;  // overflow
  return value >= 1 && value <= kMaxPresignSeconds;
}

// Changes ASCII capitals alone, whatever the locale; other bytes pass through as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<http::Url> parse_reply_url(std::string_view text) {
  auto url = http::Url::parse(text);
  if (!url) return fail(ombrail_invalid_response(std::move(url).error().text));
  return std::move(*url);
}

bool has_credentials(const http::Url& url) { return url.user() || url.password(); }

}  // namespace

Result<void> validate_upload_id(std::string_view id) {
  if (id.size() != kUploadIdBytes || !std::ranges::all_of(id, is_id_byte)) {
    return fail(ombrail_invalid_response("invalid upload id"));
  }
  return {};
}

Result<void> validate_share_url(std::string_view text, std::string_view upload_id) {
  const http::Url url = KESTRUM_TRY(parse_reply_url(text));
  const bool valid = url.scheme() == "https" && url.host() == build::kOmbrailDropHost && !has_credentials(url) &&
                     !url.query() && !url.fragment() && url.path() == "/d/" + std::string(upload_id);
  if (!valid) return fail(ombrail_invalid_response("unexpected share URL"));
  return {};
}

Result<std::string> normalised_share_url(std::string_view text) {
  const http::Url url = KESTRUM_TRY(parse_reply_url(text));
  return url.text();
}

std::string longest_ombrail_share_url() {
  // Comes to 33 bytes plus the host: 8 for the scheme, 9 for ":65535/d/" and 16 for the id.
  return "https://" + std::string(build::kOmbrailDropHost) + ":65535/d/" + std::string(kUploadIdBytes, 'x');
}

Result<void> validate_storage_url(std::string_view text, std::string_view upload_id) {
  const http::Url url = KESTRUM_TRY(parse_reply_url(text));
  const std::string expected_path = "/" + std::string(kStorageBucket) + "/uploads/" + std::string(upload_id);
  // All four start false, so an absent parameter fails just like a bad one.
  bool algorithm = false;
  bool credential = false;
  bool lifetime = false;
  bool signature = false;
  // A name given twice is decided by its last occurrence.
  for (const auto& [name, value] : http::form_urlencoded_pairs(url.query().value_or(""))) {
    if (name == "X-Amz-Algorithm") {
      algorithm = value == "AWS4-HMAC-SHA256";
    } else if (name == "X-Amz-Credential") {
      credential = !value.empty();
    } else if (name == "X-Amz-Expires") {
      // Assigned, not or-ed: 60 followed by 900 ends as false, 900 followed by 60 as true.
      lifetime = valid_presign_lifetime(value);
    } else if (name == "X-Amz-Signature") {
      signature = value.size() == kSignatureBytes;
    }
  }
  const bool valid = url.scheme() == "https" && url.host() == build::kOmbrailStorageHost && !has_credentials(url) &&
                     url.path() == expected_path && !url.fragment() && algorithm && credential && lifetime && signature;
  if (!valid) return fail(ombrail_invalid_response("unexpected storage URL"));
  return {};
}

Result<std::map<std::string, std::string>> validate_required_headers(const std::map<std::string, std::string>& received,
                                                                     std::string_view upload_id,
                                                                     std::string_view mime_type, std::uint64_t size) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : received) {
    std::string lower = ascii_lower(name);
    const bool known = std::ranges::find(kUploadHeaders, lower) != kUploadHeaders.end();
    // The received map can hold "Content-Type" and "content-type" as separate keys; they meet here
    // in lower case, and the set is refused instead of one value silently winning.
    if (!known || headers.contains(lower)) return fail(ombrail_invalid_response("unexpected upload headers"));
    headers.emplace(std::move(lower), value);
  }
  const auto holds = [&](std::string_view name, std::string_view expected) {
    const auto it = headers.find(std::string(name));
    return it != headers.end() && it->second == expected;
  };
  // If-None-Match with "*" asks the storage to refuse the write when the object already exists.
  // The size is compared as decimal text, so "01024" fails for 1024.
  const bool valid = headers.size() == kUploadHeaders.size() && holds("content-type", mime_type) &&
                     holds("if-none-match", "*") && holds("x-amz-meta-upload-id", upload_id) &&
                     holds("x-amz-meta-expected-size", std::to_string(size));
  if (!valid) return fail(ombrail_invalid_response("missing or invalid upload headers"));
  return headers;
}

}  // namespace kestrum
