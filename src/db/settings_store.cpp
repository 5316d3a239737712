/*
 * Saves and loads the user's settings as JSON text in row 1 of app_settings. Saving validates,
 * serialises, stamps the time and then writes, so a refusal at any earlier point leaves the stored
 * row untouched. Loading only parses, so the limits checked here bind new saves and not what is
 * already stored.
 */
#include "db/settings_store.h"

#include "core/error_catalogue.h"
#include "core/store_time.h"
#include "core/unicode.h"

namespace kestrum {
namespace {

// Bytes, not characters: 51 two-byte letters make 102 and are refused.
constexpr std::size_t kShortcutMaxBytes = 100;

Result<void> validate_settings(const AppSettings& s) {
  if (s.locale != "fr" && s.locale != "en") {
    return fail(invalid_input(std::string(errors::kUnsupportedLanguageMessage)));
  }
  if (s.theme != "dark" && s.theme != "light" && s.theme != "system") {
    return fail(invalid_input(std::string(errors::kUnsupportedThemeMessage)));
  }
  if (s.history_retention_days < 1 || s.history_retention_days > 3650) {
    return fail(invalid_input(std::string(errors::kRetentionRangeMessage)));
  }
  // The length counts the untrimmed bytes: surrounding blanks are stored as given.
  if (s.shortcut.size() > kShortcutMaxBytes || !is_valid_utf8(s.shortcut) ||
      trim_unicode_white_space(s.shortcut).empty()) {
    return fail(invalid_input(std::string(errors::kShortcutInvalidMessage)));
  }
  return {};
}

}  // namespace

Result<AppSettings> load_settings(Connection& connection) {
  auto statement = KESTRUM_TRY(connection.prepare("SELECT json FROM app_settings WHERE id = 1"));
  if (!KESTRUM_TRY(statement.step())) return default_settings();
  // The view points into the statement's current row, so it is parsed while the statement is still
  // alive.
  const std::string_view text = KESTRUM_TRY(statement.column_text_view(0));
  return app_settings_from_text(text);
}

Result<void> store_settings(Connection& connection, const AppSettings& settings, const Clock& clock) {
  KESTRUM_TRY(validate_settings(settings));
  const std::string text = KESTRUM_TRY(write_json(app_settings_to_json(settings)));
  const std::string updated_at = store_timestamp_now(clock);
  // The id is fixed at 1, so the first save inserts the row and each later one updates it in
  // place.
  auto statement = KESTRUM_TRY(
      connection.prepare("INSERT INTO app_settings(id, json, updated_at) VALUES (1, ?1, ?2)\n"
                         "ON CONFLICT(id) DO UPDATE SET json = excluded.json, updated_at = excluded.updated_at"));
  KESTRUM_TRY(statement.bind({text, updated_at}));
  return statement.run();
}

}  // namespace kestrum
