// What every call of the drop service shares: URLs on the API base, the reply records and
// their capped, strict decoding, and the two errors any call can raise.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "upload/http/https_transport.h"
#include "upload/ombrail/ombrail_client.h"

namespace kestrum {

inline constexpr std::string_view kDevicesPath = "/v1/devices";
inline constexpr std::string_view kUploadsPath = "/v1/uploads";

struct DeviceResponse {
  std::string device_id;
  std::string device_token;
};

struct CreateUploadResponse {
  std::string upload_id;
  std::string upload_url;
  std::map<std::string, std::string> required_headers;  // a repeated key keeps its last value
  std::string share_url;
};

struct ApiErrorBody {
  std::optional<std::string> message;
};

struct ApiErrorEnvelope {
  std::optional<ApiErrorBody> error;
};

// OMBRAIL_NETWORK; the transport's text is the internal cause.
AppError ombrail_network_error(const http::TransportError& error);
// OMBRAIL_INVALID_RESPONSE, not recoverable; the detail is the internal cause.
AppError ombrail_invalid_response(std::string detail);

// The path (starting with "/") resolved against the API base, replacing its path.
Result<http::Url> api_url(const OmbrailClient& client, std::string_view path);

// Strict decoding of one reply record: unknown keys skipped, a repeated key, a missing
// required key, a wrong type or trailing bytes fail; the array form in field order is read
// like the object. Errors are SERIALIZATION_ERROR naming the key or record.
template <class Record>
Result<Record> decode_record(std::string_view text);

// A reply whose status the caller accepted, decoded as Record: OMBRAIL_INVALID_RESPONSE
// ("oversized response" or the decoder's text) or OMBRAIL_NETWORK when the body could not be read.
template <class Record>
Result<Record> read_capped_body(const http::HttpReply& reply) {
  if (!reply.body) {
    if (reply.body.error().kind == http::TransportErrorKind::kReplyTooLarge) {
      return fail(ombrail_invalid_response("oversized response"));
    }
    return fail(ombrail_network_error(reply.body.error()));
  }
  auto record = decode_record<Record>(*reply.body);
  if (!record) {
    const AppError& error = record.error();
    return fail(ombrail_invalid_response(error.internal_cause().value_or(error.message())));
  }
  return record;
}

}  // namespace kestrum
