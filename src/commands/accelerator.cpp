/*
 * Turns an accelerator text into the X11 grab string, or into an error text naming the offending
 * part. The text is split at each plus sign; the parts before the last set one flag each, and the
 * last part is looked up as a key. The flags are written out in a fixed order, so the result does
 * not depend on the order in which the modifiers were typed.
 */
#include "commands/accelerator.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace kestrum {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns a view into the caller's text, so that text must outlive the result. The casts matter
// because std::isspace is undefined for negative char values.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Key names of the grammar (lower case) and their X keysym names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNamedKeys{{
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"arrowup", "Up"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"end", "End"},
    {"enter", "Return"},
    {"home", "Home"},
    {"pagedown", "Page_Down"},
    {"pageup", "Page_Up"},
    {"space", "space"},
}};

std::optional<std::string> key_to_keysym(std::string_view part) {
  const std::string name = lower(part);
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
  // A lone "f" has already been returned as a letter. "f0" and "f05" fail the leading-zero test
  // and end as unknown keys.
  if (name.size() >= 2 && name[0] == 'f' &&
      std::ranges::all_of(name.substr(1), [](char c) { return c >= '0' && c <= '9'; }) && name[1] != '0') {
    // A saved text may hold any number of digits: the length is judged before the value
    // is read, so no text can overflow the conversion. Keyboards stop at F24.
    if (name.size() > 3) return std::nullopt;
    const int number = name.size() == 2 ? name[1] - '0' : (name[1] - '0') * 10 + (name[2] - '0');
    if (number <= 24) return fmt::format("F{}", number);
    return std::nullopt;
  }
  for (const auto& [key, keysym] : kNamedKeys) {
    if (name == key) return std::string(keysym);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> accelerator_to_grab(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = accelerator.find('+', start);
    // With no further plus the count is npos, so substr takes the rest. Even an empty text yields
    // one empty part, which keeps parts.back() valid below; "a++" gives "a" and two empty parts.
    parts.push_back(trim(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  bool control = false, super = false, alt = false, shift = false;
  bool primary_seen = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = lower(parts[i]);
    bool* flag = nullptr;
    bool primary = false;
    if (name == "commandorcontrol" || name == "control") {
      flag = &control;
      primary = true;
    } else if (name == "super") {
      flag = &super;
      primary = true;
    } else if (name == "alt") {
      flag = &alt;
    } else if (name == "shift") {
      flag = &shift;
    }
    if (flag == nullptr)
      return std::unexpected(fmt::format("unknown modifier \"{}\" in \"{}\"", parts[i], accelerator));
    // Control and Super exclude each other through primary_seen: in "Control+Super+K" the Super
    // flag is still clear, yet the part is refused.
    if (*flag || (primary && primary_seen)) {
      return std::unexpected(fmt::format("modifier \"{}\" repeated in \"{}\"", parts[i], accelerator));
    }
    *flag = true;
    primary_seen = primary_seen || primary;
  }
  auto key = key_to_keysym(parts.back());
  if (!key) return std::unexpected(fmt::format("unknown key \"{}\" in \"{}\"", parts.back(), accelerator));
  std::string grab;
  // For "shift+control+f12" this writes Control before Shift, then F12.
  if (control) grab += "<Control>";
  if (super) grab += "<Super>";
  if (alt) grab += "<Alt>";
  if (shift) grab += "<Shift>";
  return grab + *key;
}

}  // namespace kestrum
