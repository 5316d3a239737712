// Discord ids from the page, and texts from the bridge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "discord/bridge_api.h"

namespace kestrum {

// Non-empty ASCII digits, at most 2^64 - 1, not zero (leading zeros allowed), else
// DISCORD_INVALID_INPUT with the matching text.
Result<std::uint64_t> parse_discord_id(std::string_view text);

// Copies the bridge's text, frees it through the bridge (always, before any check) and
// answers DISCORD_NATIVE_ENCODING when it is not UTF-8.
Result<std::string> bridge_string_to_string(const BridgeApi& api, BridgeText text);

// The same for a secret: the bridge's bytes are zeroed before they are freed.
Result<std::string> bridge_secret_to_string(const BridgeApi& api, BridgeText text);

// Zeroes a secret's bytes in place (the optimiser may not drop it), then empties it.
void wipe_secret(std::string& secret);

}  // namespace kestrum
