/* The Discord native bridge: the only way from Kestrum to the Discord SDK.
 *
 * Every function may be called from any thread, except destroy (see below). No
 * function raises or aborts: each answers with a handle, a boolean, an integer,
 * a copied string or nothing, and what happens later arrives through the event
 * callback. Input texts are NUL-terminated bytes, read during the call and
 * copied; the bridge never keeps the caller's pointers. */
#ifndef KESTRUM_DISCORD_BRIDGE_H
#define KESTRUM_DISCORD_BRIDGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KESTRUM_BRIDGE_NOEXCEPT noexcept
extern "C" {
#else
#define KESTRUM_BRIDGE_NOEXCEPT
#endif

/* Opaque; made by create, released only by destroy. */
typedef struct BridgeHandle BridgeHandle;

/* A copied text: `data` holds `len` bytes and a NUL after them. The caller owns
 * it and passes it to kestrum_discord_bridge_free_string exactly once. A copy
 * that could not be allocated is {NULL, 0}. */
typedef struct BridgeString {
  char* data;
  size_t len;
} BridgeString;

/* Called only on the bridge's worker thread, one call at a time, with no bridge
 * lock held, and never once destroy has begun. `payload` is a JSON text of
 * exactly `len` bytes (a NUL follows, not counted) that lives only for the
 * call. The callback may call every bridge function except destroy. */
typedef void (*BridgeEventCallback)(void* user_data, uint32_t kind, const char* payload, size_t len);

/* Connection status, numbered like the page's connection states. A bridge
 * built without the Discord SDK answers KESTRUM_BRIDGE_STATUS_SDK_ABSENT, which
 * lies outside 1..6 on purpose. The bridge never sets RATE_LIMITED. */
typedef int32_t BridgeStatus;
enum {
  KESTRUM_BRIDGE_STATUS_SDK_ABSENT = 0,
  KESTRUM_BRIDGE_STATUS_DISCONNECTED = 1,
  KESTRUM_BRIDGE_STATUS_AUTHORIZING = 2,
  KESTRUM_BRIDGE_STATUS_CONNECTED = 3,
  KESTRUM_BRIDGE_STATUS_REFRESHING = 4,
  KESTRUM_BRIDGE_STATUS_RATE_LIMITED = 5,
  KESTRUM_BRIDGE_STATUS_ERROR = 6 /* also the answer for a null handle */
};

/* Event kinds and their payloads (keys in this order, compact JSON):
 * 1 STATE            {"state":"connected"} or {"state":"error","detail":"..."}
 * 2 FRIENDS_CHANGED  {"count":3}
 * 3 USER_UPDATED     {"userId":"123"}
 * 4 MESSAGE_SENT     send result (below)
 * 5 MESSAGE_FAILED   send result, or {"requestId":"..","message":"Discord is not connected"}
 * 6 RATE_LIMITED     send result of an HTTP 429 refusal
 * 7 SIGN_IN_NEEDED   {"reason":"authorizationDenied"|"tokenExchangeFailed"|"tokenRejected"|"sessionExpired"}
 * 8 USER_CHANGED     {"updated":true}
 * Send result: {"requestId":"..","messageId":"..","errorType":0,"errorCode":0,
 *   "httpStatus":200,"retryable":false,"retryAfterSeconds":0.000000,"message":".."}
 *   with messageId only when Discord gave a non-zero id, message only when the
 *   send did not succeed, and retryAfterSeconds always with six decimals. */
enum {
  KESTRUM_BRIDGE_EVENT_STATE = 1,
  KESTRUM_BRIDGE_EVENT_FRIENDS_CHANGED = 2,
  KESTRUM_BRIDGE_EVENT_USER_UPDATED = 3,
  KESTRUM_BRIDGE_EVENT_MESSAGE_SENT = 4,
  KESTRUM_BRIDGE_EVENT_MESSAGE_FAILED = 5,
  KESTRUM_BRIDGE_EVENT_MESSAGE_RATE_LIMITED = 6,
  KESTRUM_BRIDGE_EVENT_SIGN_IN_NEEDED = 7,
  KESTRUM_BRIDGE_EVENT_USER_CHANGED = 8
};

/* Starts the worker thread. An application id of 0 is accepted (sign-in and
 * resume are then refused). Returns NULL when the bridge cannot be made. */
BridgeHandle* kestrum_discord_bridge_create(uint64_t application_id, BridgeEventCallback callback,
                                            void* user_data) KESTRUM_BRIDGE_NOEXCEPT;

/* Stops and joins the worker, then disconnects and frees everything; no event
 * is delivered once it has begun, so user_data may be freed when it returns.
 * Must be the last call on the handle and must not overlap another call on it.
 * Called on the worker thread (from inside the callback) it returns without
 * effect, since joining would deadlock. NULL: nothing. */
void kestrum_discord_bridge_destroy(BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* true when the handle is not NULL. */
bool kestrum_discord_bridge_is_valid(const BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* The connection status; KESTRUM_BRIDGE_STATUS_ERROR for NULL. */
BridgeStatus kestrum_discord_bridge_status(const BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* {"mode":..,"sdkVersion":..}: {"mode":"absent","sdkVersion":null} in a build
 * without the SDK, {"mode":"fake","sdkVersion":"fake"} over the test stand-in,
 * {"mode":"error","sdkVersion":null} for NULL. */
BridgeString kestrum_discord_bridge_build_info_json(const BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* {"friendsList":..,"directTextMessages":..,"directAttachments":false,
 *  "messageHistory":false,"presence":..}; all false for NULL. */
BridgeString kestrum_discord_bridge_capabilities_json(const BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* The cached current user ("null" when none or NULL handle):
 * {"id":"1","username":"..","displayName":"..","avatarUrl":".."|null,"isBot":false} */
BridgeString kestrum_discord_bridge_current_user_json(const BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* The cached friends ("[]" when none or NULL handle):
 * [{"user":{..},"relationshipKind":"discord"|"game"|"discordAndGame",
 *   "presence":"online"|"idle"|"doNotDisturb"|"offline"|"unknown","isFavorite":false},..] */
BridgeString kestrum_discord_bridge_friends_json(const BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* The stored refresh token; empty (len 0) when none or NULL handle. The copy is
 * the caller's: wipe it once saved. Never a token the service refused: a refused
 * refresh token is dropped, and new tokens are stored only once the SDK has taken
 * them, so after a failure the bridge holds the session's token only when the
 * failure was about something else (a code, a new pair the SDK did not take, a
 * refresh that failed in passing). */
BridgeString kestrum_discord_bridge_refresh_token(const BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* Frees `data`; {NULL, 0} does nothing. */
void kestrum_discord_bridge_free_string(BridgeString text) KESTRUM_BRIDGE_NOEXCEPT;

/* Queued operations: true when the task was queued, false when refused (NULL
 * handle, a bad argument, a bridge that has begun to stop, or a build without
 * the SDK). The outcome arrives through the callback. */

/* Sign-in in the browser; refused when the application id is 0. */
bool kestrum_discord_bridge_authorize(BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* Restores a session from a saved refresh token (copied); refused when the
 * token is NULL or empty, or the application id is 0. */
bool kestrum_discord_bridge_resume(BridgeHandle* handle, const char* refresh_token) KESTRUM_BRIDGE_NOEXCEPT;

/* Clears the cached user and friends at once, then revokes the session and
 * disconnects on the worker. */
bool kestrum_discord_bridge_disconnect(BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* Rebuilds the user and friends snapshot. */
bool kestrum_discord_bridge_refresh_friends(BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

/* Sends a direct message. recipient_id: decimal digits only, non-zero, at most
 * 2^64-1 (leading zeros allowed); text: 1 to 8,000 bytes; request_id: not empty,
 * echoed back in the outcome event (kind 4, 5 or 6). */
bool kestrum_discord_bridge_send_text(BridgeHandle* handle, const char* recipient_id, const char* text,
                                      const char* request_id) KESTRUM_BRIDGE_NOEXCEPT;

/* Opens a message (decimal id, same rule as a recipient id) in the Discord
 * client; reports nothing. */
bool kestrum_discord_bridge_open_message(BridgeHandle* handle, const char* message_id) KESTRUM_BRIDGE_NOEXCEPT;

/* Opens Discord's connected-games settings; reports nothing. */
bool kestrum_discord_bridge_open_social_settings(BridgeHandle* handle) KESTRUM_BRIDGE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KESTRUM_DISCORD_BRIDGE_H */
