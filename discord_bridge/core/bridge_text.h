// The JSON texts the bridge writes by hand: compact, keys in a fixed order,
// strings escaped byte by byte, numbers independent of the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/discord_sdk.h"

namespace kestrum::discord_bridge {

// Escapes a string value byte by byte: \b \t \n \f \r \" \\, other control bytes
// as \u00xx; every other byte (0x7F and UTF-8 sequences too) unchanged.
std::string json_escape(std::string_view text);

// A Discord id: one or more ASCII digits, nothing else, at most 2^64-1, not 0.
std::optional<uint64_t> parse_discord_id(std::string_view text);

// Seconds as "%f" writes them (six decimals) in the C locale; 0.000000 when not finite.
std::string format_seconds(float seconds);

inline constexpr std::string_view kNullHandleBuildInfo = R"({"mode":"error","sdkVersion":null})";
inline constexpr std::string_view kCapabilities =
    R"({"friendsList":true,"directTextMessages":true,"directAttachments":false,"messageHistory":false,"presence":true})";
inline constexpr std::string_view kNoCapabilities =
    R"({"friendsList":false,"directTextMessages":false,"directAttachments":false,"messageHistory":false,"presence":false})";
inline constexpr std::string_view kUserChanged = R"({"updated":true})";
inline constexpr std::string_view kNoUser = "null";
inline constexpr std::string_view kNoFriends = "[]";

// State names by status, 1 to 6.
std::string_view state_name(int32_t status);

std::string state_json(int32_t status, std::string_view detail);
std::string count_json(std::size_t count);
std::string user_id_json(uint64_t user_id);
std::string reason_json(std::string_view reason);

// A user object; `avatar_url` empty gives null.
std::string user_json(uint64_t id, std::string_view username, std::string_view display_name,
                      std::string_view avatar_url);
std::string friend_json(std::string_view user_object, std::string_view relationship_kind, std::string_view presence);

// The outcome of a send (kinds 4, 5, 6).
std::string send_result_json(std::string_view request_id, uint64_t message_id, const discord_sdk::ClientResult& result);
// The kind 5 text for a send that found the bridge not connected.
std::string not_connected_json(std::string_view request_id);

}  // namespace kestrum::discord_bridge
