// The one error record of the system, its text forms and the common constructors.
#pragma once

#include <cmath>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrum {

class AppError {
 public:
  // `code` must be a string with static storage (a literal or a catalogue constant).
  AppError(std::string_view code, std::string message, bool recoverable = true,
           std::optional<std::string> internal_cause = std::nullopt);

  std::string_view code() const { return code_; }
  const std::string& message() const { return message_; }
  bool recoverable() const { return recoverable_; }
  // Ordered by key bytes, as the page form writes it.
  const std::map<std::string, nlohmann::json>& context() const { return context_; }
  const std::optional<std::string>& internal_cause() const { return internal_cause_; }

  // Adds or replaces one context entry; a non-finite float becomes null.
  template <class V>
  requires std::integral<V> || std::floating_point<V> AppError with_context(std::string_view key, V value) && {
    nlohmann::json json_value;
    if constexpr (std::same_as<V, bool>) {
      json_value = value;
    } else if constexpr (std::floating_point<V>) {
      json_value = std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nlohmann::json(nullptr);
    } else if constexpr (std::signed_integral<V>) {
      json_value = static_cast<std::int64_t>(value);
    } else {
      json_value = static_cast<std::uint64_t>(value);
    }
    context_.insert_or_assign(std::string(key), std::move(json_value));
    return std::move(*this);
  }
  AppError with_cause(std::string cause) &&;

  // "CODE: message"; context and cause are not shown.
  std::string text() const;
  // Every field by name, cause included; for diagnostics inside the process only.
  std::string debug_string() const;
  // {"code","message","recoverable"[,"context"]}; the cause never appears.
  nlohmann::ordered_json page_json() const;

  bool operator==(const AppError&) const = default;

 private:
  std::string_view code_;
  std::string message_;
  bool recoverable_;
  std::map<std::string, nlohmann::json> context_;
  std::optional<std::string> internal_cause_;
};

// The page's value for a failed command: the page form, or its failure text as a JSON string.
nlohmann::ordered_json to_invoke_error(AppError error);

// Common constructors; the argument is the underlying failure's text (kept as internal cause).
AppError setup_error(std::string cause);
AppError background_task_error(std::string cause);
AppError state_lock_error();
AppError database_error(std::string cause);
AppError database_error_with_cause(std::string cause);
AppError io_error(std::string cause);
AppError serialization_error(std::string cause);
AppError credential_store_error(std::string cause);
AppError archive_error(std::string cause);
AppError discord_native_error(std::string message);
AppError discord_not_connected_error();
AppError invalid_input(std::string message);
AppError upload_limit_error();

}  // namespace kestrum
