#include "upload/ombrail/ombrail_api.h"

#include <array>
#include <utility>

#include "build_config.h"
#include "core/error_catalogue.h"
#include "core/json.h"

namespace kestrum {
namespace {

using http::TransportResult;

// The fields of `record_name` in `text`, in the order given.
Result<std::vector<const Json*>> fields_of(const Json& root, std::string_view record_name,
                                           std::span<const JsonField> fields) {
  return record_fields(root, record_name, fields, ArrayForm::kAllowed);
}

Result<ApiErrorBody> error_body_from(const Json& value) {
  static constexpr std::array<JsonField, 1> kFields{{{"message", false}}};
  auto found = KESTRUM_TRY(fields_of(value, "ApiErrorBody", kFields));
  return ApiErrorBody{KESTRUM_TRY(json_get_optional<std::string>(found[0], "message"))};
}

Result<std::map<std::string, std::string>> text_map(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return fail(serialization_error("invalid type: " + json_kind(value) + " at `" + std::string(key) + "`, expected a map"));
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, entry] : value.items()) {
    out.insert_or_assign(name, KESTRUM_TRY(json_get<std::string>(entry, key)));
  }
  return out;
}

}  // namespace

AppError ombrail_network_error(const http::TransportError& error) {
  return AppError(errors::kOmbrailNetwork, std::string(errors::kOmbrailNetworkMessage), true, error.text);
}

AppError ombrail_invalid_response(std::string detail) {
  return AppError(errors::kOmbrailInvalidResponse, std::string(errors::kOmbrailInvalidResponseMessage), false,
                  std::move(detail));
}

Result<http::Url> api_url(const OmbrailClient& client, std::string_view path) {
  auto url = client.api_base().join(path);
  if (!url) return fail(ombrail_invalid_response(std::move(url).error()));
  return std::move(*url);
}

template <>
Result<DeviceResponse> decode_record<DeviceResponse>(std::string_view text) {
  static constexpr std::array<JsonField, 2> kFields{{{"deviceId"}, {"deviceToken"}}};
  const Json root = KESTRUM_TRY(parse_json_strict(text));
  auto found = KESTRUM_TRY(fields_of(root, "DeviceResponse", kFields));
  DeviceResponse out;
  out.device_id = KESTRUM_TRY(json_get<std::string>(*found[0], "deviceId"));
  out.device_token = KESTRUM_TRY(json_get<std::string>(*found[1], "deviceToken"));
  return out;
}

template <>
Result<CreateUploadResponse> decode_record<CreateUploadResponse>(std::string_view text) {
  static constexpr std::array<JsonField, 4> kFields{
      {{"uploadId"}, {"uploadUrl"}, {"requiredHeaders"}, {"shareUrl"}}};
  const Json root = KESTRUM_TRY(parse_json_strict(text));
  auto found = KESTRUM_TRY(fields_of(root, "CreateUploadResponse", kFields));
  CreateUploadResponse out;
  out.upload_id = KESTRUM_TRY(json_get<std::string>(*found[0], "uploadId"));
  out.upload_url = KESTRUM_TRY(json_get<std::string>(*found[1], "uploadUrl"));
  out.required_headers = KESTRUM_TRY(text_map(*found[2], "requiredHeaders"));
  out.share_url = KESTRUM_TRY(json_get<std::string>(*found[3], "shareUrl"));
  return out;
}

template <>
Result<UploadView> decode_record<UploadView>(std::string_view text) {
  static constexpr std::array<JsonField, 2> kFields{{{"shareUrl"}, {"expiresAt"}}};
  const Json root = KESTRUM_TRY(parse_json_strict(text));
  auto found = KESTRUM_TRY(fields_of(root, "UploadView", kFields));
  UploadView out;
  out.share_url = KESTRUM_TRY(json_get<std::string>(*found[0], "shareUrl"));
  out.expires_at = KESTRUM_TRY(json_get<std::string>(*found[1], "expiresAt"));
  return out;
}

template <>
Result<ApiErrorEnvelope> decode_record<ApiErrorEnvelope>(std::string_view text) {
  static constexpr std::array<JsonField, 1> kFields{{{"error", false}}};
  const Json root = KESTRUM_TRY(parse_json_strict(text));
  auto found = KESTRUM_TRY(fields_of(root, "ApiErrorEnvelope", kFields));
  ApiErrorEnvelope out;
  if (found[0] != nullptr && !found[0]->is_null()) out.error = KESTRUM_TRY(error_body_from(*found[0]));
  return out;
}

Result<std::shared_ptr<OmbrailClient>> OmbrailClient::create(
    std::string_view api_base, TransportResult<std::shared_ptr<http::HttpsTransport>> transport,
    std::shared_ptr<CredentialStore> store) {
  auto base = http::Url::parse(api_base);
  if (!base) return fail(ombrail_invalid_response(std::move(base).error()));
  // Checked although it is built in: a wrong build value must not send the device token elsewhere.
  if (base->scheme() != "https" || base->host() != build::kOmbrailApiHost) {
    return fail(ombrail_invalid_response("untrusted API base URL"));
  }
  if (!transport) {
    return fail(AppError(errors::kOmbrailUnavailable, std::string(errors::kOmbrailClientStartMessage), true,
                         std::move(transport).error().text));
  }
  return std::shared_ptr<OmbrailClient>(
      new OmbrailClient(std::move(*base), std::move(*transport), std::move(store)));
}

Result<std::shared_ptr<OmbrailClient>> new_ombrail_client(std::shared_ptr<CredentialStore> store) {
  return OmbrailClient::create(std::string("https://") + build::kOmbrailApiHost, http::HttpsTransport::create(),
                               std::move(store));
}

}  // namespace kestrum
