/*
 * Maps an unsuccessful reply to an AppError. The status chooses the code, the fixed text and
 * recoverability; for API replies the body is then decoded as an error envelope, whose message, if
 * there is one, takes the place of the fixed text. Storage replies are mapped from the status
 * alone.
 */
#include "upload/ombrail/ombrail_errors.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/error_catalogue.h"
#include "upload/ombrail/ombrail_api.h"

namespace kestrum {
namespace {

struct StatusError {
  std::string_view code;
  std::string_view message;
  bool recoverable;
};

StatusError status_error(std::uint16_t status) {
  if (status == 401 || status == 403)
    return {errors::kOmbrailAuthUnavailable, errors::kOmbrailAuthUnavailableMessage, true};
  if (status == 413) return {errors::kOmbrailFileRejected, errors::kOmbrailFileRejectedMessage, false};
  if (status == 429) return {errors::kOmbrailRateLimit, errors::kOmbrailRateLimitMessage, true};
  if (status >= 500 && status <= 599) return {errors::kOmbrailUnavailable, errors::kOmbrailUnavailableMessage, true};
  // Takes what no test above matched, such as a 404 on a renewal or the 200 that a deletion
  // refuses.
  return {errors::kOmbrailRequestRejected, errors::kOmbrailRequestRejectedMessage, true};
}

// The service's own text, kept exactly as sent; it is only ever shown, never interpreted.
std::optional<std::string> service_message(const http::HttpReply& reply) {
  if (!reply.body) return std::nullopt;  // unreadable or over the cap
  auto envelope = decode_record<ApiErrorEnvelope>(*reply.body);
  // A decoding failure is dropped here on purpose, so a malformed body cannot hide the status
  // error.
  if (!envelope || !envelope->error) return std::nullopt;
  return std::move(envelope->error->message);
}

}  // namespace

AppError ombrail_error_from_response(const http::HttpReply& reply) {
  const StatusError chosen = status_error(reply.status);
  // A 429 with {"error":{"message":"wait"}} keeps the rate-limit code and shows "wait"; without a
  // message it shows the fixed text.
  std::string message = service_message(reply).value_or(std::string(chosen.message));
  return AppError(chosen.code, std::move(message), chosen.recoverable).with_context("status", reply.status);
}

// A 403 and a 500 give the same code here; only the "status" context tells them apart.
AppError storage_error_from_status(std::uint16_t status) {
  return AppError(errors::kOmbrailStorageUnavailable, std::string(errors::kOmbrailStorageUnavailableMessage), true)
      .with_context("status", status);
}

}  // namespace kestrum
