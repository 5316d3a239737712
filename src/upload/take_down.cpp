// How a take-down that failed is carried in the internal cause of the error the job answers.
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

std::optional<std::string> failed_take_downs(const AppError& error) {
  const auto& cause = error.internal_cause();
  if (!cause) return std::nullopt;
  const std::size_t at = cause->find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  return cause->substr(at);
}

}  // namespace kestrum
