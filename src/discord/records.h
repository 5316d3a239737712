// The JSON records of the Discord integration: what the bridge's texts hold, what the
// page sends, and what the host answers. Readers are strict (exact types, a repeated
// key fails, unknown keys skipped) and also take a record as an array of its values in
// key order; writers emit every key in a fixed order, an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kestrum {

enum class DiscordRelationshipKind { kDiscord, kGame, kDiscordAndGame };
// The order is the presence rank of the friends list: online first, unknown last.
enum class DiscordPresence { kOnline, kIdle, kDoNotDisturb, kOffline, kUnknown };
// Values 1 to 6 carry the bridge's status numbers.
enum class DiscordConnectionState {
  kSdkUnavailable,
  kDisconnected,
  kAuthorizing,
  kConnected,
  kRefreshing,
  kRateLimited,
  kError
};

std::string_view relationship_kind_text(DiscordRelationshipKind kind);
std::string_view presence_text(DiscordPresence presence);
std::string_view connection_state_text(DiscordConnectionState state);
// The bridge's status number; anything outside 1..6 is "sdkUnavailable".
DiscordConnectionState connection_state_from_bridge_status(std::int32_t status);

struct DiscordUser {
  std::string id;
  std::string username;
  std::string display_name;
  std::optional<std::string> avatar_url;
  bool is_bot = false;
  bool operator==(const DiscordUser&) const = default;
};

struct DiscordFriend {
  DiscordUser user;
  DiscordRelationshipKind relationship_kind = DiscordRelationshipKind::kDiscord;
  DiscordPresence presence = DiscordPresence::kUnknown;
  bool is_favorite = false;
  bool operator==(const DiscordFriend&) const = default;
};

struct DiscordCapabilities {
  bool friends_list = false;
  bool direct_text_messages = false;
  bool direct_attachments = false;
  bool message_history = false;
  bool presence = false;
  bool operator==(const DiscordCapabilities&) const = default;
};

struct DiscordBuildInfo {
  std::string mode;
  std::optional<std::string> sdk_version;
};

// One direct message's outcome as the bridge reports it; only requestId is required.
struct NativeMessageEvent {
  std::string request_id;
  std::optional<std::string> message_id;
  std::optional<std::string> message;
  std::optional<std::int32_t> error_code;
  std::optional<std::int32_t> http_status;
  std::optional<bool> retryable;
  std::optional<float> retry_after_seconds;
};

struct DiscordSdkStatus {
  bool available = false;
  bool configured = false;
  std::string build_mode;
  std::optional<std::string> sdk_version;
  bool application_id_configured = false;
  std::string redirect_uri;
  DiscordConnectionState connection_state = DiscordConnectionState::kSdkUnavailable;
  std::string message;
};

struct DiscordSendTextResult {
  std::string message_id;
  std::optional<float> retry_after_seconds;
};

struct DiscordRateLimitState {
  bool limited = false;
  std::optional<std::uint64_t> retry_after_seconds;
  bool operator==(const DiscordRateLimitState&) const = default;
};

struct DiscordFavoriteInput {
  std::string user_id;
  bool favorite = false;
};

struct DiscordDirectMessageInput {
  std::string recipient_id;
  std::string content;
  bool user_confirmed = false;
};

// Readers of the bridge's texts (one JSON value, whitespace around it allowed).
// Failures are SERIALIZATION_ERROR with the reader's diagnostic as internal cause;
// see native_payload_error for the page's form.
Result<std::optional<DiscordUser>> read_current_user_text(std::string_view text);
Result<std::vector<DiscordFriend>> read_friends_text(std::string_view text);
Result<DiscordCapabilities> read_capabilities_text(std::string_view text);
Result<DiscordBuildInfo> read_build_info_text(std::string_view text);
Result<NativeMessageEvent> read_native_message_event(std::string_view text);

// DISCORD_NATIVE_PAYLOAD, keeping the reader's failure as internal cause.
AppError native_payload_error(const AppError& reader_error);

// Readers of already parsed values (the page's inputs and the records inside others).
Result<DiscordUser> discord_user_from_json(const Json& value);
Result<DiscordFriend> discord_friend_from_json(const Json& value);
Result<DiscordFavoriteInput> discord_favorite_input_from_json(const Json& value);
Result<DiscordDirectMessageInput> discord_direct_message_input_from_json(const Json& value);

OrderedJson discord_user_to_json(const DiscordUser& user);
OrderedJson discord_friend_to_json(const DiscordFriend& friend_);
OrderedJson discord_friends_to_json(const std::vector<DiscordFriend>& friends);
// The same list as JSON text, byte for byte what write_json makes of discord_friends_to_json
// (the records' texts are valid UTF-8), written without a JSON value in between.
std::string discord_friends_json_text(const std::vector<DiscordFriend>& friends);
OrderedJson discord_capabilities_to_json(const DiscordCapabilities& capabilities);
OrderedJson discord_sdk_status_to_json(const DiscordSdkStatus& status);
OrderedJson discord_send_text_result_to_json(const DiscordSendTextResult& result);
OrderedJson discord_rate_limit_state_to_json(const DiscordRateLimitState& state);

// A single-precision value as the shortest decimal that reads back as the same float;
// null when absent or not finite. Independent of the process locale.
OrderedJson float_json(std::optional<float> value);

}  // namespace kestrum
