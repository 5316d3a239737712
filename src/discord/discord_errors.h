// The codes and fixed messages of the Discord integration. Codes are compared by the
// page and messages shown to the user: both are kept byte for byte here.
#pragma once

#include <string_view>

#include "core/app_error.h"
#include "core/error_catalogue.h"

namespace kestrum::errors {

// The two texts below go with this one code, so only the text tells a malformed id from a zero
// one.
inline constexpr sv kDiscordApplicationIdInvalid = "DISCORD_APPLICATION_ID_INVALID";
inline constexpr sv kDiscordApplicationIdNotDecimalMessage =
    "KESTRUM_DISCORD_APPLICATION_ID must be a decimal Discord application ID.";
inline constexpr sv kDiscordApplicationIdZeroMessage = "KESTRUM_DISCORD_APPLICATION_ID cannot be zero.";
inline constexpr sv kDiscordRedirectUriInvalid = "DISCORD_REDIRECT_URI_INVALID";
// Spells out kDiscordRedirectUri from client.h by hand, so a change to that constant needs the
// same change here.
inline constexpr sv kDiscordRedirectUriInvalidMessage =
    "The desktop OAuth redirect URI must be http://127.0.0.1/callback.";
inline constexpr sv kDiscordBridgeInitFailed = "DISCORD_BRIDGE_INIT_FAILED";
inline constexpr sv kDiscordBridgeInitFailedMessage = "The Discord native bridge could not be initialized.";

// Given by copy_and_free in discord_ids.cpp when a bridge text fails the UTF-8 check; the bridge's
// buffer is already freed by then.
inline constexpr sv kDiscordNativeEncoding = "DISCORD_NATIVE_ENCODING";
inline constexpr sv kDiscordNativeEncodingMessage = "Discord returned invalid UTF-8 data.";
inline constexpr sv kDiscordNativePayload = "DISCORD_NATIVE_PAYLOAD";
inline constexpr sv kDiscordNativePayloadMessage = "Discord returned an invalid native payload.";
inline constexpr sv kDiscordSdkUnavailable = "DISCORD_SDK_UNAVAILABLE";
inline constexpr sv kDiscordSdkUnavailableMessage = "Discord Social SDK is unavailable in this environment.";
inline constexpr sv kDiscordNotConfigured = "DISCORD_NOT_CONFIGURED";
inline constexpr sv kDiscordNotConfiguredMessage =
    "Discord Social SDK needs an approved application ID and official SDK files.";
// This text and the next have no code of their own here; the caller of discord_error picks one.
inline constexpr sv kDiscordAuthorizeFailedMessage = "Discord authorization could not be started.";
inline constexpr sv kDiscordDisconnectFailedMessage = "Discord could not be disconnected cleanly.";

// parse_discord_id answers this code with one of the three texts below: "12a" or an empty id is
// not decimal, 2^64 is out of range, and "000" is zero.
inline constexpr sv kDiscordInvalidInput = "DISCORD_INVALID_INPUT";
inline constexpr sv kDiscordIdNotDecimalMessage = "Discord IDs must be non-empty decimal strings.";
inline constexpr sv kDiscordIdRangeMessage = "Discord ID is outside the 64-bit range.";
inline constexpr sv kDiscordIdZeroMessage = "Discord ID cannot be zero.";
inline constexpr sv kDiscordMessageNulMessage = "Discord message contains a null byte.";
inline constexpr sv kDiscordFriendsRefreshFailedMessage = "Discord friends could not be refreshed.";
inline constexpr sv kDiscordOpenMessageFailedMessage = "The Discord message could not be opened.";
inline constexpr sv kDiscordOpenSettingsFailedMessage = "Discord Connected Games settings could not be opened.";

// The text names both bounds, so it also fits an empty message, although the code speaks only of
// one that is too long. The limit applies after mentions are neutralised.
inline constexpr sv kDiscordMessageTooLong = "DISCORD_MESSAGE_TOO_LONG";
inline constexpr sv kDiscordMessageTooLongMessage = "Discord messages must contain between 1 and 2000 characters.";
inline constexpr sv kHttpsShareLinkOnlyMessage = "Only HTTPS share links can be sent to Discord.";

// discord_send_text answers this before it looks at the text or calls the client, so an
// unconfirmed request touches neither the rate limit nor the waiting sends.
inline constexpr sv kDiscordConfirmationRequired = "DISCORD_CONFIRMATION_REQUIRED";
inline constexpr sv kDiscordConfirmationRequiredMessage = "Confirm the selected Discord friend before sending.";
inline constexpr sv kDiscordRateLimited = "DISCORD_RATE_LIMITED";
inline constexpr sv kDiscordRateLimitedMessage = "Discord temporarily limited message sending.";
inline constexpr sv kDiscordMessageFailed = "DISCORD_MESSAGE_FAILED";
inline constexpr sv kDiscordMessageRefusedMessage = "Discord refused the direct message.";
inline constexpr sv kDiscordNoMessageIdMessage = "Discord did not return a message ID.";
inline constexpr sv kDiscordPendingUnavailableMessage = "Discord pending message state is unavailable.";
inline constexpr sv kDiscordRejectedBeforeSendingMessage = "Discord rejected the message before sending.";
inline constexpr sv kDiscordChannelClosedMessage = "Discord message confirmation channel closed.";
inline constexpr sv kDiscordSendTimeout = "DISCORD_SEND_TIMEOUT";
// The 30 seconds match the default confirmation_wait in DiscordClientOptions. The number is fixed
// text, so a changed default needs a new message too.
inline constexpr sv kDiscordSendTimeoutMessage = "Discord did not confirm the message within 30 seconds.";
inline constexpr sv kDiscordRecipientNotFound = "DISCORD_RECIPIENT_NOT_FOUND";
inline constexpr sv kDiscordRecipientNotFoundMessage = "The selected user is no longer in the Discord friends list.";

}  // namespace kestrum::errors

namespace kestrum {

// An error of this integration with one of the fixed texts above.
inline AppError discord_error(std::string_view code, std::string_view message, bool recoverable = true) {
  // The message is copied, so its view needs to last only for this call. The code is handed on as
  // a view; the constants above suit it because they live as long as the program.
  return AppError(code, std::string(message), recoverable);
}

}  // namespace kestrum
