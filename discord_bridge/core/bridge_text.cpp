/*
 * Builds the JSON payloads for events and snapshots by appending to strings, and converts ids and
 * seconds between text and numbers. Free text passes through append_string, which adds the quotes
 * and calls json_escape; fixed names and ready-made objects are inserted as they are. The
 * functions share no mutable state, so they need no lock and no order of calls.
 */
#include "core/bridge_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kestrum::discord_bridge {

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
    // control bytes below.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case 0x08:
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::optional<uint64_t> parse_discord_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161, digit 5 passes and gives 2^64-1, while digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Leading zeros are accepted, so "007" gives 7, but "000" ends here.
  if (value == 0) return std::nullopt;
  return value;
}

std::string format_seconds(float seconds) {
  // JSON has no spelling for infinity or NaN, so both become zero; 1.5 gives "1.500000".
  const double value = std::isfinite(seconds) ? static_cast<double>(seconds) : 0.0;
  // A float widened to double has at most 39 integer digits; 64 bytes is ample.
  std::array<char, 64> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
  if (ec != std::errc{}) return "0.000000";
  // to_chars writes no terminating NUL, so the length comes from `end`.
  return std::string(buffer.data(), end);
}

std::string_view state_name(int32_t status) {
  static constexpr std::array<std::string_view, 6> kNames = {"disconnected", "authorizing", "connected",
                                                             "refreshing",   "rateLimited", "error"};
  // Checked before the cast, because status 0 would become a huge index. Status 3 reads index 2,
  // "connected".
  if (status < 1 || status > 6) return "error";
  return kNames[static_cast<std::size_t>(status - 1)];
}

namespace {
void append_string(std::string& out, std::string_view value) {
  out += '"';
  out += json_escape(value);
  out += '"';
}
}  // namespace

// An empty detail leaves its key out: status 3 alone gives {"state":"connected"}.
std::string state_json(int32_t status, std::string_view detail) {
  std::string out = R"({"state":")";
  out += state_name(status);
  out += '"';
  if (!detail.empty()) {
    out += R"(,"detail":)";
    append_string(out, detail);
  }
  out += '}';
  return out;
}

std::string count_json(std::size_t count) { return R"({"count":)" + std::to_string(count) + "}"; }

// The id is quoted because JSON readers that hold numbers as doubles lose precision above 2^53.
std::string user_id_json(uint64_t user_id) { return R"({"userId":")" + std::to_string(user_id) + "\"}"; }

std::string reason_json(std::string_view reason) {
  std::string out = R"({"reason":)";
  append_string(out, reason);
  out += '}';
  return out;
}

std::string user_json(uint64_t id, std::string_view username, std::string_view display_name,
                      std::string_view avatar_url) {
  std::string out = R"({"id":")" + std::to_string(id) + R"(","username":)";
  append_string(out, username);
  out += R"(,"displayName":)";
  append_string(out, display_name);
  out += R"(,"avatarUrl":)";
  if (avatar_url.empty()) {
    out += "null";
  } else {
    append_string(out, avatar_url);
  }
  out += R"(,"isBot":false})";
  return out;
}

// Nothing is escaped here: `user_object` must already be complete JSON, as user_json returns it,
// and the other two must be plain names without quotes, backslashes or control bytes.
std::string friend_json(std::string_view user_object, std::string_view relationship_kind, std::string_view presence) {
  std::string out = R"({"user":)";
  out += user_object;
  out += R"(,"relationshipKind":")";
  out += relationship_kind;
  out += R"(","presence":")";
  out += presence;
  out += R"(","isFavorite":false})";
  return out;
}

std::string send_result_json(std::string_view request_id, uint64_t message_id,
                             const discord_sdk::ClientResult& result) {
  std::string out = R"({"requestId":)";
  append_string(out, request_id);
  // Id 0 stands for no message, so the key is left out.
  if (message_id != 0) out += R"(,"messageId":")" + std::to_string(message_id) + '"';
  out += R"(,"errorType":)" + std::to_string(result.type);
  out += R"(,"errorCode":)" + std::to_string(result.error_code);
  out += R"(,"httpStatus":)" + std::to_string(result.status);
  out += R"(,"retryable":)";
  out += result.retryable ? "true" : "false";
  out += R"(,"retryAfterSeconds":)" + format_seconds(result.retry_after);
  // The error text depends on `successful` alone, so a 429 marked successful is reported as rate
  // limited without a "message".
  if (!result.successful) {
    out += R"(,"message":)";
    append_string(out, result.error);
  }
  out += '}';
  return out;
}

// Has no error code or HTTP status, because no request reached the SDK.
std::string not_connected_json(std::string_view request_id) {
  std::string out = R"({"requestId":)";
  append_string(out, request_id);
  out += R"(,"message":"Discord is not connected"})";
  return out;
}

}  // namespace kestrum::discord_bridge
