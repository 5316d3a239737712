#include "upload/ombrail/device_identity.h"

#include <utility>

#include "core/error_catalogue.h"
#include "upload/ombrail/ombrail_api.h"
#include "upload/ombrail/ombrail_errors.h"

namespace kestrum {
namespace {

constexpr std::size_t kDeviceIdBytes = 36;
constexpr std::size_t kDeviceTokenBytes = 43;

std::string join_credential(std::string_view id, std::string_view token) {
  std::string credential;
  credential.reserve(id.size() + 1 + token.size());
  credential.append(id).append(".").append(token);
  return credential;
}

http::Header json_content_type() { return {"Content-Type", "application/json"}; }

// Both entries away; the id first, and a failure there leaves the token in place.
Result<void> forget_entries(CredentialStore& store) {
  KESTRUM_TRY(store.delete_entry(kDeviceIdEntry));
  return store.delete_entry(kDeviceTokenEntry);
}

// Gives the request what is left of the call's time; nothing is sent once it is gone.
Result<void> bound_by(const CallLimits& limits, http::HttpRequest& request) {
  if (!limits.deadline) return {};
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return fail(ombrail_network_error({http::TransportErrorKind::kTimeout, "the call's time limit passed"}));
  }
  request.time_limit = left;
  return {};
}

// The token the transport watches while a request is in flight.
CancellationToken in_flight_cancel(const CallLimits& limits) {
  return limits.cancel_in_flight ? limits.cancel : CancellationToken{};
}

Result<DeviceResponse> register_device(const OmbrailClient& client, const CallLimits& limits) {
  http::HttpRequest request{.method = http::HttpMethod::kPost, .url = KESTRUM_TRY(api_url(client, kDevicesPath))};
  request.headers.push_back(json_content_type());
  request.body = http::BytesBody{"{}"};
  KESTRUM_TRY(bound_by(limits, request));
  auto reply = client.transport().send(std::move(request), in_flight_cancel(limits));
  if (!reply) return fail(ombrail_network_error(reply.error()));
  if (reply->status < 200 || reply->status > 299) return fail(ombrail_error_from_response(*reply));
  auto device = KESTRUM_TRY(read_capped_body<DeviceResponse>(*reply));
  if (device.device_id.size() != kDeviceIdBytes || device.device_token.size() != kDeviceTokenBytes ||
      has_control_chars(device.device_token)) {
    return fail(ombrail_invalid_response("invalid device identity"));
  }
  return device;
}

Result<std::optional<std::string>> stored_credential(CredentialStore& store) {
  auto id = KESTRUM_TRY(store.get(kDeviceIdEntry));
  auto token = KESTRUM_TRY(store.get(kDeviceTokenEntry));
  if (id && token) return join_credential(*id, *token);
  return std::nullopt;
}

}  // namespace

bool has_control_chars(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F are the two bytes C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

Result<std::string> ensure_device_credential(const OmbrailClient& client, const CallLimits& limits) {
  CredentialStore& store = client.credentials();
  if (auto stored = KESTRUM_TRY(stored_credential(store))) return std::move(*stored);

  auto turn = client.registration_gate().enter(limits.cancel, limits.deadline);
  if (!turn) {
    if (limits.cancel.stop_requested()) {
      return fail(AppError(errors::kUploadCancelled, std::string(errors::kUploadCancelledMessage), true));
    }
    return fail(ombrail_network_error(
        {http::TransportErrorKind::kTimeout, "the call's time limit passed while a registration was under way"}));
  }
  // Another task may have registered while this one waited.
  if (auto stored = KESTRUM_TRY(stored_credential(store))) return std::move(*stored);

  // A lone entry left by an earlier run goes before a new pair is written.
  KESTRUM_TRY(forget_entries(store));
  const DeviceResponse device = KESTRUM_TRY(register_device(client, limits));
  KESTRUM_TRY(store.set(kDeviceIdEntry, device.device_id));
  if (auto stored = store.set(kDeviceTokenEntry, device.device_token); !stored) {
    (void)store.delete_entry(kDeviceIdEntry);  // its outcome changes nothing we report
    return fail(std::move(stored).error());
  }
  return join_credential(device.device_id, device.device_token);
}

Result<void> forget_device_credential(const OmbrailClient& client) { return forget_entries(client.credentials()); }

Result<http::HttpReply> send_authorized_request(const OmbrailClient& client, http::HttpMethod method,
                                                std::string_view path, std::optional<std::string> json_body,
                                                On401 on_401, const CallLimits& limits,
                                                const http::BodyWanted& read_body_if) {
  for (int attempt = 1;; ++attempt) {
    const std::string credential = KESTRUM_TRY(ensure_device_credential(client, limits));
    http::HttpRequest request{.method = method, .url = KESTRUM_TRY(api_url(client, path))};
    // A stored id or token holding CR, LF or NUL is refused here by the transport and never
    // reaches the wire.
    request.headers.push_back({"Authorization", "Bearer " + credential});
    if (json_body) {
      request.headers.push_back(json_content_type());
      request.body = http::BytesBody{*json_body};
    }
    const bool recovering = on_401 == On401::kRecover && attempt == 1;
    request.read_body_if = [recovering, &read_body_if](std::uint16_t status) {
      if (recovering && status == 401) return false;  // dropped unread before the new registration
      return !read_body_if || read_body_if(status);
    };
    KESTRUM_TRY(bound_by(limits, request));
    auto reply = client.transport().send(std::move(request), in_flight_cancel(limits));
    if (!reply) return fail(ombrail_network_error(reply.error()));
    if (reply->status == 401 && on_401 == On401::kRecover && attempt == 1) {
      KESTRUM_TRY(forget_device_credential(client));
      continue;
    }
    return std::move(*reply);
  }
}

}  // namespace kestrum
