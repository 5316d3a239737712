// The user's preferences: fields, defaults and their one JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kestrum {

struct AppSettings {
  std::string locale;
  std::string theme;
  std::string shortcut;
  bool scanner_enabled;
  bool scan_archives;
  std::uint32_t history_retention_days;
  bool copy_link_after_upload;

  bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();

// Compact JSON, the seven keys in declared order.
std::string serialize_app_settings(const AppSettings& settings);
OrderedJson app_settings_to_json(const AppSettings& settings);

// An object (unknown keys skipped, every key required) or a seven-value array.
Result<AppSettings> app_settings_from_map(const Json& value);
// The same from text: one value, nothing but whitespace around it.
Result<AppSettings> app_settings_from_text(std::string_view text);

}  // namespace kestrum
