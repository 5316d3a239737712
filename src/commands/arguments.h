// Decoding of a command's arguments from the page's JSON object. A failure is not an
// AppError: it is the shell's own plain-text refusal, naming the command and the key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kestrum {

struct ArgumentRefusal {
  std::string text;
};

template <class T>
using Arg = std::expected<T, ArgumentRefusal>;

ArgumentRefusal missing_argument(std::string_view command, std::string_view key);
ArgumentRefusal undecodable_argument(std::string_view command, std::string_view key, const AppError& reason);

// A required member: missing fails with a text naming the command and the key; a value
// that does not decode fails with one naming the key, the command and the reason.
template <class T>
Arg<T> required_arg(const Json& args, std::string_view command, std::string_view key);

// A member that may be missing or null (absent).
template <class T>
Arg<std::optional<T>> optional_arg(const Json& args, std::string_view command, std::string_view key);

// Records decode through their own strict readers (`read` returns Result<T>).
template <class T, class Reader>
Arg<T> required_record_arg(const Json& args, std::string_view command, std::string_view key, Reader read) {
  const Json* member = nullptr;
  if (args.is_object()) {
    if (auto found = args.find(std::string(key)); found != args.end()) member = &*found;
  }
  if (member == nullptr) return std::unexpected(missing_argument(command, key));
  auto value = read(*member);
  if (!value) return std::unexpected(undecodable_argument(command, key, value.error()));
  return *std::move(value);
}

}  // namespace kestrum
