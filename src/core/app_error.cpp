/*
 * Builds error records and renders them for two audiences. The named constructors pair a catalogue
 * code with its text and put the underlying failure into the internal cause. text and page_json
 * leave that cause out, while debug_string prints it. to_invoke_error is the last step before the
 * page and checks that the page form can be written as JSON.
 */
#include "core/app_error.h"

#include "core/error_catalogue.h"
#include "core/json.h"

namespace kestrum {

AppError::AppError(std::string_view code, std::string message, bool recoverable,
                   std::optional<std::string> internal_cause)
    : code_(code),
      message_(std::move(message)),
      recoverable_(recoverable),
      internal_cause_(std::move(internal_cause)) {}

// Callable on a temporary or a moved object only, because it moves the whole error out. An earlier
// cause is replaced.
AppError AppError::with_cause(std::string cause) && {
  internal_cause_ = std::move(cause);
  return std::move(*this);
}

std::string AppError::text() const {
  std::string out(code_);
  out += ": ";
  out += message_;
  return out;
}

std::string AppError::debug_string() const {
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  // context_ is a sorted map and ordered_json keeps insertion order, so the output order is
  // stable.
  for (const auto& [key, value] : context_) context[key] = value;
  nlohmann::ordered_json cause = internal_cause_ ? nlohmann::ordered_json(*internal_cause_) : nullptr;
  return "AppError { code: " + dump_json_lossy(std::string(code_)) + ", message: " + dump_json_lossy(message_) +
         ", recoverable: " + (recoverable_ ? "true" : "false") + ", context: " + dump_json_lossy(context) +
         ", internal_cause: " + dump_json_lossy(cause) + " }";
}

nlohmann::ordered_json AppError::page_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = code_;
  out["message"] = message_;
  out["recoverable"] = recoverable_;
  if (!context_.empty()) {
    // The reference points into out, whose ordered storage may move when a key is added. Add
    // further keys to out before this line or after the loop.
    auto& context = out["context"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : context_) context[key] = value;
  }
  return out;
}

nlohmann::ordered_json to_invoke_error(AppError error) {
  nlohmann::ordered_json page = error.page_json();
  // The text is only a trial: on success the JSON value itself is returned. On failure the page
  // gets a plain string with the reason the writing failed, not the original error.
  auto text = write_json(page);
  if (!text) return nlohmann::ordered_json(text.error().internal_cause().value_or(text.error().message()));
  return page;
}

namespace {
// The message is copied but the code stays a view, so pass a constant that outlives the error.
AppError make(std::string_view code, std::string_view message, std::optional<std::string> cause = std::nullopt,
              bool recoverable = true) {
  return AppError(code, std::string(message), recoverable, std::move(cause));
}
}  // namespace

using namespace errors;

AppError setup_error(std::string cause) { return make(kSetupError, kSetupErrorMessage, std::move(cause), false); }
AppError background_task_error(std::string cause) {
  return make(kBackgroundTaskError, kBackgroundTaskErrorMessage, std::move(cause));
}
AppError state_lock_error() { return make(kStateLockError, kStateLockErrorMessage); }
AppError database_error(std::string cause) { return make(kDatabaseError, kDatabaseErrorMessage, std::move(cause)); }
AppError database_error_with_cause(std::string cause) { return database_error(std::move(cause)); }
AppError io_error(std::string cause) { return make(kIoError, kIoErrorMessage, std::move(cause)); }
AppError serialization_error(std::string cause) {
  return make(kSerializationError, kSerializationErrorMessage, std::move(cause));
}
AppError credential_store_error(std::string cause) {
  return make(kCredentialStoreError, kCredentialStoreErrorMessage, std::move(cause));
}
AppError archive_error(std::string cause) { return make(kArchiveError, kArchiveErrorMessage, std::move(cause)); }
// The caller's text becomes the visible message here, not the internal cause; invalid_input does
// the same.
AppError discord_native_error(std::string message) { return AppError(kDiscordNativeError, std::move(message)); }
AppError discord_not_connected_error() { return make(kDiscordNotConnected, kDiscordNotConnectedMessage); }
AppError invalid_input(std::string message) { return AppError(kInvalidInput, std::move(message)); }
AppError upload_limit_error() {
  return make(kUploadLimit, kUploadLimitMessage).with_context("limitBytes", std::uint64_t{262'144'000});
}

}  // namespace kestrum
