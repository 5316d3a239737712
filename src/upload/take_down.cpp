// Taking a copy down with its ledger, and how a take-down that failed is carried in the
// internal cause of the error the job answers.
#include <string>
#include <utility>

#include "upload/upload_types.h"

namespace kestrum {
namespace {

constexpr std::string_view kMarker = "take-down failed: ";

}  // namespace

AppError with_failed_take_down(AppError error, const AppError& take_down) {
  std::string cause = error.internal_cause().value_or("");
  if (!cause.empty()) cause += "; ";
  cause += kMarker;
  cause += take_down.text();
  if (take_down.internal_cause()) cause += " (" + *take_down.internal_cause() + ")";
  return std::move(error).with_cause(std::move(cause));
}

AppError take_down_kept(TakeDownLedger* ledger, UploadService service, std::string_view remote_id,
                        const std::optional<std::string>& credential_scope, const std::function<Result<void>()>& send,
                        AppError error) {
  // Kept before it is sent: a take-down cut short by the process's end is sent again.
  const Result<void> kept = ledger != nullptr ? ledger->keep(service, remote_id, credential_scope) : Result<void>{};
  auto sent = send();
  if (sent) {
    if (ledger != nullptr && kept) ledger->settle(service, remote_id);
    return error;
  }
  if (ledger != nullptr && kept) ledger->release(service, remote_id);  // for the next pass
  error = with_failed_take_down(std::move(error), sent.error());
  if (!kept) error = with_failed_take_down(std::move(error), kept.error());  // and it is kept nowhere
  return error;
}

std::optional<std::string> failed_take_downs(const AppError& error) {
  const auto& cause = error.internal_cause();
  if (!cause) return std::nullopt;
  const std::size_t at = cause->find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  return cause->substr(at);
}

}  // namespace kestrum
