/*
 * Turns reply bodies into typed records, resolves request URLs on the API base and builds the
 * client that the other calls share. Each decode_record specialisation hands its field table and a
 * build function to decode_with, which parses the text, refuses repeated fields and passes on the
 * values in table order. The error envelope goes one level deeper and repeats those checks for its
 * inner object. Failures on the way come back as Result errors, and read_capped_body turns those
 * of the decoder into OMBRAIL_INVALID_RESPONSE.
 */
#include "upload/ombrail/ombrail_api.h"

#include <array>
#include <utility>

#include "build_config.h"
#include "core/error_catalogue.h"
#include "core/json.h"

namespace kestrum {
namespace {

using http::TransportResult;

// Reads one record: its fields by key (or by position in the array form); a repeated field
// of the record fails, while repeats inside its values are left to the field's own rule.
template <class Record, class Build>
Result<Record> decode_with(std::string_view text, std::string_view record_name, std::span<const JsonField> fields,
                           Build build) {
  // `found` below points into this parsed value, so it has to live until build returns, and build
  // has to return strings of its own.
  const JsonKeepingLast read = KESTRUM_TRY(parse_json_keeping_last(text));
  // The parser keeps the last of two equal keys, so without this step
  // {"deviceId":"a","deviceId":"b"} would pass as "b".
  KESTRUM_TRY(refuse_repeated_fields(read, "", fields));
  const auto found = KESTRUM_TRY(record_fields(read.value, record_name, fields, ArrayForm::kAllowed));
  return build(read, found);
}

using Found = std::vector<const Json*>;

// The false makes the field optional: when it is missing its slot in `found` is null instead of
// the decoding failing.
constexpr std::array<JsonField, 1> kErrorBodyFields{{{"message", false}}};

// decode_with checks repeats only for the outer record, so the inner object is checked here, with
// `pointer` saying where it sits in the document.
Result<ApiErrorBody> error_body_from(const JsonKeepingLast& read, const Json& value, std::string_view pointer) {
  KESTRUM_TRY(refuse_repeated_fields(read, pointer, kErrorBodyFields));
  const auto found = KESTRUM_TRY(record_fields(value, "ApiErrorBody", kErrorBodyFields, ArrayForm::kAllowed));
  auto message = KESTRUM_TRY(json_get_optional<std::string>(found[0], "message"));
  return ApiErrorBody{std::move(message)};
}

// One entry that is not a string fails the whole map, and the error is given the key of the map,
// not the name of the entry.
Result<std::map<std::string, std::string>> text_map(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return fail(
        serialization_error("invalid type: " + json_kind(value) + " at `" + std::string(key) + "`, expected a map"));
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, entry] : value.items()) {
    out.insert_or_assign(name, KESTRUM_TRY(json_get<std::string>(entry, key)));
  }
  return out;
}

}  // namespace

// Only the text survives and the kind is dropped, so a caller that treats a cancellation or a body
// fault differently has to look at the kind first, as store_file does.
AppError ombrail_network_error(const http::TransportError& error) {
  return AppError(errors::kOmbrailNetwork, std::string(errors::kOmbrailNetworkMessage), true, error.text);
}

AppError ombrail_invalid_response(std::string detail) {
  return AppError(errors::kOmbrailInvalidResponse, std::string(errors::kOmbrailInvalidResponseMessage), false,
                  std::move(detail));
}

// A path that cannot be joined is reported as an invalid response although nothing has been sent
// yet.
Result<http::Url> api_url(const OmbrailClient& client, std::string_view path) {
  auto url = client.api_base().join(path);
  if (!url) return fail(ombrail_invalid_response(std::move(url).error().text));
  return std::move(*url);
}

template <>
Result<DeviceResponse> decode_record<DeviceResponse>(std::string_view text) {
  // The table order is also the array form's order and the index into `found`: ["x","y"] reads as
  // id x and token y. Moving a field means changing the indexes below too. Both fields are
  // required, which is why they are dereferenced without a null test.
  static constexpr std::array<JsonField, 2> kFields{{{"deviceId"}, {"deviceToken"}}};
  return decode_with<DeviceResponse>(text, "DeviceResponse", kFields,
                                     [](const JsonKeepingLast&, const Found& found) -> Result<DeviceResponse> {
                                       auto id = KESTRUM_TRY(json_get<std::string>(*found[0], "deviceId"));
                                       auto token = KESTRUM_TRY(json_get<std::string>(*found[1], "deviceToken"));
                                       return DeviceResponse{std::move(id), std::move(token)};
                                     });
}

template <>
Result<CreateUploadResponse> decode_record<CreateUploadResponse>(std::string_view text) {
  // Four required fields, indexed 0 to 3 below in this same order.
  static constexpr std::array<JsonField, 4> kFields{{{"uploadId"}, {"uploadUrl"}, {"requiredHeaders"}, {"shareUrl"}}};
  return decode_with<CreateUploadResponse>(
      text, "CreateUploadResponse", kFields,
      [](const JsonKeepingLast&, const Found& found) -> Result<CreateUploadResponse> {
        // Each field is built before the record: an early return from inside a braced
        // initialiser would leave the members already built undestroyed (GCC).
        auto upload_id = KESTRUM_TRY(json_get<std::string>(*found[0], "uploadId"));
        auto upload_url = KESTRUM_TRY(json_get<std::string>(*found[1], "uploadUrl"));
        auto required_headers = KESTRUM_TRY(text_map(*found[2], "requiredHeaders"));
        auto share_url = KESTRUM_TRY(json_get<std::string>(*found[3], "shareUrl"));
        return CreateUploadResponse{std::move(upload_id), std::move(upload_url), std::move(required_headers),
                                    std::move(share_url)};
      });
}

template <>
Result<UploadView> decode_record<UploadView>(std::string_view text) {
  // Both fields are required; expiresAt is taken as text, whatever its form.
  static constexpr std::array<JsonField, 2> kFields{{{"shareUrl"}, {"expiresAt"}}};
  return decode_with<UploadView>(text, "UploadView", kFields,
                                 [](const JsonKeepingLast&, const Found& found) -> Result<UploadView> {
                                   auto share_url = KESTRUM_TRY(json_get<std::string>(*found[0], "shareUrl"));
                                   auto expires_at = KESTRUM_TRY(json_get<std::string>(*found[1], "expiresAt"));
                                   return UploadView{std::move(share_url), std::move(expires_at)};
                                 });
}

template <>
Result<ApiErrorEnvelope> decode_record<ApiErrorEnvelope>(std::string_view text) {
  static constexpr std::array<JsonField, 1> kFields{{{"error", false}}};
  return decode_with<ApiErrorEnvelope>(
      text, "ApiErrorEnvelope", kFields,
      [](const JsonKeepingLast& read, const Found& found) -> Result<ApiErrorEnvelope> {
        ApiErrorEnvelope out;
        // A missing or null error leaves out.error empty and still decodes, so the caller falls
        // back to its fixed message.
        if (found[0] != nullptr && !found[0]->is_null()) {
          // The pointer follows the form received: {"error":{...}} puts the body at /error, while
          // [{...}] puts it at /0.
          out.error = KESTRUM_TRY(error_body_from(read, *found[0], read.value.is_array() ? "/0" : "/error"));
        }
        return out;
      });
}

// The transport arrives as a Result so that its failure is reported here, after the base has been
// checked: with both wrong, the base error is the one returned.
Result<std::shared_ptr<OmbrailClient>> OmbrailClient::create(
    std::string_view api_base, TransportResult<std::shared_ptr<http::HttpsTransport>> transport,
    std::shared_ptr<CredentialStore> store) {
  auto base = http::Url::parse(api_base);
  if (!base) return fail(ombrail_invalid_response(std::move(base).error().text));
  // Checked although it is built in: a wrong build value must not send the device token elsewhere.
  if (base->scheme() != "https" || base->host() != build::kOmbrailApiHost) {
    // Url keeps the host in lower case, so a build value written with capitals ends here as well.
    return fail(ombrail_invalid_response("untrusted API base URL"));
  }
  if (!transport) {
    return fail(AppError(errors::kOmbrailUnavailable, std::string(errors::kOmbrailClientStartMessage), true,
                         std::move(transport).error().text));
  }
  // The constructor is private, out of reach of std::make_shared, hence the plain new. The store
  // must not be null, since credentials() dereferences it.
  return std::shared_ptr<OmbrailClient>(new OmbrailClient(std::move(*base), std::move(*transport), std::move(store)));
}

// The transport is built as an argument, thus before create looks at the base.
Result<std::shared_ptr<OmbrailClient>> new_ombrail_client(std::shared_ptr<CredentialStore> store) {
  return OmbrailClient::create(std::string("https://") + build::kOmbrailApiHost, http::HttpsTransport::create(),
                               std::move(store));
}

}  // namespace kestrum
