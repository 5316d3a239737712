// The device identity under which the drop service knows this installation: an id and a
// token handed out by a registration, kept only in the credential store and joined into
// the bearer credential "<id>.<token>" on every authorised call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "upload/http/https_transport.h"
#include "upload/ombrail/ombrail_client.h"

namespace kestrum {

inline constexpr std::string_view kDeviceIdEntry = "ombrail-drop:device-id";
inline constexpr std::string_view kDeviceTokenEntry = "ombrail-drop:device-token";

// True when the text holds a character from U+0000 to U+001F or from U+007F to U+009F.
bool has_control_chars(std::string_view text);

// What may end a call early: the job's token, seen while waiting for another task's
// registration (UPLOAD_CANCELLED), and a deadline for the call's requests (OMBRAIL_NETWORK).
// With `cancel_in_flight` the token also drops a request in flight at once (OMBRAIL_NETWORK):
// a deletion, which a quit must not wait for; an upload's create and completion go on.
struct CallLimits {
  CancellationToken cancel{};
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  bool cancel_in_flight = false;
};

// The stored credential, or a new device registered and stored when either entry is missing.
Result<std::string> ensure_device_credential(const OmbrailClient& client, const CallLimits& limits = {});

enum class On401 { kFail, kRecover };

// Sends method + path with the device credential and, when given, the JSON body. With
// kRecover a first 401 forgets the identity, registers anew and sends once more; the reply
// of the last attempt is returned whatever its status. The body of a reply is read only
// when `read_body_if` (if given) wants it, and never for the first 401 that is recovered from.
Result<http::HttpReply> send_authorized_request(const OmbrailClient& client, http::HttpMethod method,
                                                std::string_view path, std::optional<std::string> json_body,
                                                On401 on_401, const CallLimits& limits = {},
                                                const http::BodyWanted& read_body_if = {});

}  // namespace kestrum
