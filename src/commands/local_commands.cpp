/*
 * Carries out the page's local commands by locking the database or the drafts, calling the
 * function that does the work, and writing its outcome as JSON. KESTRUM_TRY leaves with the first
 * failure, so a step runs only when the steps before it succeeded. A lock is held by a local
 * variable until the function, or the inner lambda that took it, returns.
 */
#include "commands/local_commands.h"

#include "db/discord_records.h"
#include "db/history.h"
#include "db/settings_store.h"
#include "files/draft_from_paths.h"
#include "files/draft_from_text.h"
#include "scanner/draft_scan.h"
#include "scanner/redact_draft.h"

namespace kestrum {

namespace {
// Takes the bare connection, so the caller must already hold the database lock; get_bootstrap
// calls it inside its own hold. With no rows the answer is an empty array, not null.
Result<OrderedJson> history_json(Connection& connection) {
  auto entries = KESTRUM_TRY(list_history_entries(connection));
  OrderedJson list = OrderedJson::array();
  for (auto& entry : entries) list.push_back(history_entry_to_json(std::move(entry)));
  return list;
}
}  // namespace

Result<OrderedJson> get_bootstrap(DatabasePart& database, const Clock& clock) {
  auto connection = KESTRUM_TRY(database.lock());
  const AppSettings settings = KESTRUM_TRY(load_settings(*connection));
  // The order matters: the retention comes from the settings just read, and the purge must precede
  // the listing or the page would receive rows that are about to go.
  KESTRUM_TRY(purge_deleted_history(*connection, settings.history_retention_days, clock));
  OrderedJson history = KESTRUM_TRY(history_json(*connection));
  auto sends = KESTRUM_TRY(list_discord_sends(*connection));
  OrderedJson send_list = OrderedJson::array();
  for (auto& send : sends) send_list.push_back(discord_send_record_to_json(std::move(send)));

  OrderedJson payload;
  payload["settings"] = app_settings_to_json(settings);
  payload["history"] = std::move(history);
  payload["discordSends"] = std::move(send_list);
  return payload;
}

Result<OrderedJson> save_settings(DatabasePart& database, const AppSettings& settings, const Clock& clock) {
  auto connection = KESTRUM_TRY(database.lock());
  KESTRUM_TRY(store_settings(*connection, settings, clock));
  return app_settings_to_json(settings);
}

Result<std::string> list_history(DatabasePart& database) {
  auto connection = KESTRUM_TRY(database.lock());
  return history_page_json(*connection);
}

Result<std::string> create_draft_from_paths(DraftsPart& drafts, const std::vector<std::string>& paths) {
  auto store = KESTRUM_TRY(drafts.lock());
  return draft_json_text(KESTRUM_TRY(draft_from_paths(*store, paths)));
}

Result<std::string> create_draft_from_text(DraftsPart& drafts, std::string text,
                                           const std::optional<std::string>& suggested_name) {
  auto store = KESTRUM_TRY(drafts.lock());
  return draft_json_text(KESTRUM_TRY(draft_from_text(*store, std::move(text), suggested_name)));
}

Result<std::string> scan_draft(DraftsPart& drafts, DatabasePart& database, std::string_view draft_id) {
  // The lambda returns the draft by value and gives up the drafts lock as it ends, so the copy
  // outlives the lock and the two locks are never held together here.
  PreparedDraft copy = KESTRUM_TRY([&]() -> Result<PreparedDraft> {
    auto store = KESTRUM_TRY(drafts.lock());
    return find_draft(*store, draft_id);
  }());
  const AppSettings settings = KESTRUM_TRY([&]() -> Result<AppSettings> {
    auto connection = KESTRUM_TRY(database.lock());
    return load_settings(*connection);
  }());
  return scan_report_json_text(KESTRUM_TRY(scan_draft_content(copy, settings.scan_archives)));
}

Result<std::string> redact_draft(DraftsPart& drafts, std::string_view draft_id,
                                 const std::vector<std::string>& finding_ids) {
  // Unlike scan_draft, this holds the drafts lock through the whole redaction, because
  // redact_and_prepare works on the store itself and not on a copy.
  auto store = KESTRUM_TRY(drafts.lock());
  return draft_json_text(KESTRUM_TRY(redact_and_prepare(*store, draft_id, finding_ids)));
}

}  // namespace kestrum
