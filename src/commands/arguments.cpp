/*
 * Looks up one member of a command's argument object, decodes it and turns each failure into a
 * plain refusal text. The required form tells a missing member from one that does not decode; the
 * optional form passes a missing member on to the decoder as a null pointer.
 */
#include "commands/arguments.h"

#include <fmt/format.h>

namespace kestrum {

ArgumentRefusal missing_argument(std::string_view command, std::string_view key) {
  return {fmt::format("Command {} is missing its required argument \"{}\".", command, key)};
}

ArgumentRefusal undecodable_argument(std::string_view command, std::string_view key, const AppError& reason) {
  // The reader's diagnostic (its internal cause) says what was wrong; it holds no secret.
  return {fmt::format("Argument \"{}\" of command {} is invalid: {}", key, command,
                      reason.internal_cause().value_or(reason.message()))};
}

namespace {
// Arguments that are not an object count as lacking the member. The pointer refers into args and
// is valid only while args lives unchanged.
const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(std::string(key));
  return found == args.end() ? nullptr : &*found;
}
}  // namespace

template <class T>
Arg<T> required_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = member(args, key);
  if (value == nullptr) return std::unexpected(missing_argument(command, key));
  auto decoded = json_get<T>(*value, key);
  if (!decoded) return std::unexpected(undecodable_argument(command, key, decoded.error()));
  return *std::move(decoded);
}

template <class T>
Arg<std::optional<T>> optional_arg(const Json& args, std::string_view command, std::string_view key) {
  auto decoded = json_get_optional<T>(member(args, key), key);
  if (!decoded) return std::unexpected(undecodable_argument(command, key, decoded.error()));
  return *std::move(decoded);
}

// The template bodies are visible only in this file, so a handler that decodes another type needs
// its own instantiation line here; without it the program does not link.
template Arg<std::string> required_arg<std::string>(const Json&, std::string_view, std::string_view);
template Arg<std::uint64_t> required_arg<std::uint64_t>(const Json&, std::string_view, std::string_view);
template Arg<std::vector<std::string>> required_arg<std::vector<std::string>>(const Json&, std::string_view,
                                                                              std::string_view);
template Arg<std::optional<std::string>> optional_arg<std::string>(const Json&, std::string_view, std::string_view);

}  // namespace kestrum
