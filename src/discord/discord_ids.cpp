/*
 * Checks ids given as text and takes over texts handed out by the bridge. Both bridge functions go
 * through copy_and_free, which copies, then frees, then checks, so the bridge's buffer is released
 * even when the check fails.
 */
#include "discord/discord_ids.h"

#include <openssl/crypto.h>

#include "core/unicode.h"
#include "discord/discord_errors.h"

namespace kestrum {

Result<std::uint64_t> parse_discord_id(std::string_view text) {
  if (text.empty()) return fail(discord_error(errors::kDiscordInvalidInput, errors::kDiscordIdNotDecimalMessage));
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return fail(discord_error(errors::kDiscordInvalidInput, errors::kDiscordIdNotDecimalMessage));
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. After 1844674407370955161 a digit 5
    // still fits and a 6 does not. The loop goes on after an overflow so that a later non-digit is
    // still reported as not decimal.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return fail(discord_error(errors::kDiscordInvalidInput, errors::kDiscordIdRangeMessage));
  if (value == 0) return fail(discord_error(errors::kDiscordInvalidInput, errors::kDiscordIdZeroMessage));
  return value;
}

namespace {

Result<std::string> copy_and_free(const BridgeApi& api, BridgeText text, bool secret) {
  std::string copy;
  if (text.data != nullptr && text.len > 0) copy.assign(text.data, static_cast<std::size_t>(text.len));
  if (secret && text.data != nullptr) OPENSSL_cleanse(text.data, static_cast<std::size_t>(text.len));
  api.free_string(text);
  if (!is_valid_utf8(copy)) {
    // std::string does not zero its memory when destroyed, so the rejected copy is wiped by hand.
    if (secret) wipe_secret(copy);
    return fail(discord_error(errors::kDiscordNativeEncoding, errors::kDiscordNativeEncodingMessage));
  }
  return copy;
}

}  // namespace

Result<std::string> bridge_string_to_string(const BridgeApi& api, BridgeText text) {
  return copy_and_free(api, text, false);
}

Result<std::string> bridge_secret_to_string(const BridgeApi& api, BridgeText text) {
  return copy_and_free(api, text, true);
}

void wipe_secret(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace kestrum
