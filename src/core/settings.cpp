/*
 * Supplies the default preferences and converts them to and from JSON. Reading runs from text
 * through the strict parser to a field lookup and typed getters; the first failure returns its
 * error, so a caller never gets half-filled settings. The writer and the reader spell the same
 * seven keys separately, so a key changed in one must change in the other or saved settings stop
 * loading.
 */
#include "core/settings.h"

namespace kestrum {

AppSettings default_settings() {
  return AppSettings{
      .locale = "fr",
      .theme = "system",
      .shortcut = "CommandOrControl+Shift+Space",
      .scanner_enabled = true,
      .scan_archives = false,
      .history_retention_days = 90,
      .copy_link_after_upload = true,
  };
}

OrderedJson app_settings_to_json(const AppSettings& s) {
  OrderedJson out = OrderedJson::object();
  out["locale"] = s.locale;
  out["theme"] = s.theme;
  out["shortcut"] = s.shortcut;
  out["scannerEnabled"] = s.scanner_enabled;
  out["scanArchives"] = s.scan_archives;
  out["historyRetentionDays"] = s.history_retention_days;
  out["copyLinkAfterUpload"] = s.copy_link_after_upload;
  return out;
}

std::string serialize_app_settings(const AppSettings& settings) {
  // The texts are UTF-8 by construction (they came through the strict reader), so this cannot fail.
  return dump_json_lossy(app_settings_to_json(settings));
}

Result<AppSettings> app_settings_from_map(const Json& value) {
  // The position here decides what f[0] to f[6] mean below, and which value of the array form
  // fills which field: the third is the shortcut. Inserting a key in the middle shifts every later
  // index.
  static constexpr JsonField kFields[] = {
      {"locale"},
      {"theme"},
      {"shortcut"},
      {"scannerEnabled"},
      {"scanArchives"},
      {"historyRetentionDays"},
      {"copyLinkAfterUpload"},
  };
  auto f = KESTRUM_TRY(record_fields(value, "AppSettings", kFields, ArrayForm::kAllowed));
  AppSettings s{};
  s.locale = KESTRUM_TRY(json_get<std::string>(*f[0], "locale"));
  s.theme = KESTRUM_TRY(json_get<std::string>(*f[1], "theme"));
  s.shortcut = KESTRUM_TRY(json_get<std::string>(*f[2], "shortcut"));
  s.scanner_enabled = KESTRUM_TRY(json_get<bool>(*f[3], "scannerEnabled"));
  s.scan_archives = KESTRUM_TRY(json_get<bool>(*f[4], "scanArchives"));
  s.history_retention_days = KESTRUM_TRY(json_get<std::uint32_t>(*f[5], "historyRetentionDays"));
  s.copy_link_after_upload = KESTRUM_TRY(json_get<bool>(*f[6], "copyLinkAfterUpload"));
  return s;
}

Result<AppSettings> app_settings_from_text(std::string_view text) {
  auto value = KESTRUM_TRY(parse_json_strict(text));
  return app_settings_from_map(value);
}

}  // namespace kestrum
