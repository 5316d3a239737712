/*
 * Holds the schema as SQL text and applies it in separate steps on an open connection. The current
 * history tables come about in two ways: create_history_tables makes them where they are missing,
 * and rebuild_history_v4 copies provider-based tables into new ones and swaps the names. Both take
 * their columns from the same macros, so the results agree. history_table_exists and
 * table_has_column only look, which lets a caller choose between the steps. Several steps are
 * scripts of many statements, so they need a surrounding transaction: a failure halfway leaves the
 * earlier statements done until the caller rolls back.
 */
#include "db/schema.h"

namespace kestrum {
namespace {

// Each table is created only when missing, so the script can run at every opening. The CHECK on
// app_settings allows a single row, and the primary key of discord_favorites is what makes a
// repeated star a conflict that can be ignored.
constexpr std::string_view kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS discord_favorites (
  user_id TEXT PRIMARY KEY,
  created_at TEXT NOT NULL
);
)sql";

// Column definitions shared by the current tables and the rebuild's _v4 copies;
// rows are read and written by position, so the order is fixed.
#define KESTRUM_HISTORY_COLUMNS                                                   \
  "  id TEXT PRIMARY KEY,\n"                                                      \
  "  title TEXT NOT NULL,\n"                                                      \
  "  service TEXT NOT NULL CHECK (service IN ('ombrail', 'gofile', 'legacy')),\n" \
  "  credential_scope TEXT,\n"                                                    \
  "  legacy_service TEXT,\n"                                                      \
  "  remote_id TEXT NOT NULL,\n"                                                  \
  "  object_key TEXT,\n"                                                          \
  "  size INTEGER NOT NULL,\n"                                                    \
  "  mime_type TEXT NOT NULL,\n"                                                  \
  "  created_at TEXT NOT NULL,\n"                                                 \
  "  expires_at TEXT,\n"                                                          \
  "  deleted_at TEXT,\n"                                                          \
  "  status TEXT NOT NULL CHECK (status IN ('available', 'expired', 'deleted', 'unknown'))\n"
// Every send column after upload_history_id, whose reference names the history table.
#define KESTRUM_SEND_COLUMNS_AFTER_HISTORY_ID                                            \
  "  recipient_id TEXT NOT NULL,\n"                                                      \
  "  recipient_display_name TEXT NOT NULL,\n"                                            \
  "  content_kind TEXT NOT NULL,\n"                                                      \
  "  display_name TEXT NOT NULL,\n"                                                      \
  "  size INTEGER NOT NULL,\n"                                                           \
  "  upload_service TEXT,\n"                                                             \
  "  remote_id TEXT,\n"                                                                  \
  "  status TEXT NOT NULL CHECK (status IN ('sent', 'failed', 'uploaded-dm-failed')),\n" \
  "  message_id TEXT,\n"                                                                 \
  "  created_at TEXT NOT NULL,\n"                                                        \
  "  scan_status TEXT NOT NULL,\n"                                                       \
  "  error_code TEXT\n"

// IF NOT EXISTS looks at the name alone: a table with older columns is left as it is, which is why
// the rebuild and the column rename exist. ON DELETE SET NULL lets a send outlive its history row.
// The created_at indexes match the newest-first order of the listings.
constexpr std::string_view kHistoryTables =
    "CREATE TABLE IF NOT EXISTS history (\n" KESTRUM_HISTORY_COLUMNS
    ");\n"
    "CREATE INDEX IF NOT EXISTS history_created_at_idx ON history(created_at DESC);\n"
    "CREATE TABLE IF NOT EXISTS discord_sends (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  upload_history_id TEXT REFERENCES history(id) ON DELETE SET NULL,\n" KESTRUM_SEND_COLUMNS_AFTER_HISTORY_ID
    ");\n"
    "CREATE INDEX IF NOT EXISTS discord_sends_created_at_idx ON discord_sends(created_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS discord_sends_recipient_idx ON discord_sends(recipient_id);\n";

// The provider-based schema had no service column: a GoFile row keeps its status and
// its provider id becomes the guest-token scope; any other row becomes a legacy row.
// The DROPs have no IF EXISTS on purpose: a schema that differs must fail and roll back.
constexpr std::string_view kRebuildHistoryV4 =
    "CREATE TABLE history_v4 (\n" KESTRUM_HISTORY_COLUMNS
    ");\n"
    R"sql(
INSERT INTO history_v4
SELECT id, title,
  CASE WHEN provider_kind = 'gofile' THEN 'gofile' ELSE 'legacy' END,
  CASE WHEN provider_kind = 'gofile' THEN provider_id ELSE NULL END,
  CASE WHEN provider_kind = 'gofile' THEN NULL ELSE provider_kind END,
  remote_id, object_key, size, mime_type, created_at, expires_at, deleted_at,
  CASE WHEN provider_kind = 'gofile' THEN status ELSE 'unknown' END
FROM history;
)sql"
    "CREATE TABLE discord_sends_v4 (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  upload_history_id TEXT REFERENCES history_v4(id) ON DELETE SET NULL,\n" KESTRUM_SEND_COLUMNS_AFTER_HISTORY_ID
    ");\n"
    R"sql(
INSERT INTO discord_sends_v4 SELECT * FROM discord_sends;
DROP TABLE discord_sends;
DROP TABLE history;
DROP TABLE providers;
ALTER TABLE history_v4 RENAME TO history;
ALTER TABLE discord_sends_v4 RENAME TO discord_sends;
CREATE INDEX history_created_at_idx ON history(created_at DESC);
CREATE INDEX discord_sends_created_at_idx ON discord_sends(created_at DESC);
CREATE INDEX discord_sends_recipient_idx ON discord_sends(recipient_id);
)sql";

// Version 5: the take-downs still owed (db/take_downs.h). Created when missing, so a
// database of an earlier version gains it empty.
constexpr std::string_view kTakeDownTable = R"sql(
CREATE TABLE IF NOT EXISTS pending_take_downs (
  service TEXT NOT NULL CHECK (service IN ('ombrail', 'gofile')),
  remote_id TEXT NOT NULL,
  credential_scope TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (service, remote_id)
);
)sql";

#undef KESTRUM_HISTORY_COLUMNS
#undef KESTRUM_SEND_COLUMNS_AFTER_HISTORY_ID

}  // namespace

Result<void> create_base_tables(Connection& connection) { return connection.execute(kBaseTables); }

// Tells a new database from an existing one, so it has to be asked before create_history_tables,
// after which the answer is always true.
Result<bool> history_table_exists(Connection& connection) {
  auto statement =
      KESTRUM_TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)"));
  KESTRUM_TRY(statement.bind({"history"}));
  // SELECT EXISTS yields exactly one row holding 0 or 1, so a missing row is an error and not a
  // "no".
  if (!KESTRUM_TRY(statement.step())) return fail(database_error("Query returned no rows"));
  const std::int64_t exists = KESTRUM_TRY(statement.column_int64(0));
  return exists != 0;
}

// A table that does not exist has no columns to list, so the answer is false rather than an error.
// Names are compared byte for byte, although SQLite itself ignores their case.
Result<bool> table_has_column(Connection& connection, std::string_view table, std::string_view column) {
  auto statement = KESTRUM_TRY(connection.prepare("SELECT name FROM pragma_table_info(?1)"));
  KESTRUM_TRY(statement.bind({table}));
  while (KESTRUM_TRY(statement.step())) {
    if (KESTRUM_TRY(statement.column_text_view(0)) == column) return true;
  }
  return false;
}

Result<void> create_history_tables(Connection& connection) { return connection.execute(kHistoryTables); }

// The order of the script matters. The copied sends refer to history_v4 because, with foreign keys
// on, dropping the old history first deletes its rows, which would clear links pointing at it.
// Renaming history_v4 then carries the reference over to the final name. The indexes come last,
// once the dropped tables have freed their names. Sends are copied with SELECT *, by position, so
// the old table must have the same column order; a differently named column does no harm.
Result<void> rebuild_history_v4(Connection& connection) { return connection.execute(kRebuildHistoryV4); }

// Renames only when the old name is present and the new one is not, so it does nothing on a
// current table, on a missing one, or when run again. The rows and the column's position stay, so
// access by index still fits.
Result<void> rename_provider_kind_column(Connection& connection) {
  if (KESTRUM_TRY(table_has_column(connection, "discord_sends", "provider_kind")) &&
      !KESTRUM_TRY(table_has_column(connection, "discord_sends", "upload_service"))) {
    return connection.execute("ALTER TABLE discord_sends RENAME COLUMN provider_kind TO upload_service");
  }
  return {};
}

// The key is the pair of service and remote id: the same remote id can be owed once at each
// service, but not twice at one. The CHECK leaves out 'legacy', so no take-down can be stored for
// a legacy row.
Result<void> create_take_down_table(Connection& connection) { return connection.execute(kTakeDownTable); }

// Recording a version again replaces its applied_at, while rows of other versions stay. This
// belongs in the same transaction as the steps it stands for; otherwise a failed step could leave
// a version number that the tables do not match.
Result<void> record_schema_version(Connection& connection, std::int64_t version, std::string_view applied_at) {
  auto statement =
      KESTRUM_TRY(connection.prepare("INSERT OR REPLACE INTO schema_migrations(version, applied_at) VALUES (?1, ?2)"));
  KESTRUM_TRY(statement.bind({version, applied_at}));
  return statement.run();
}

}  // namespace kestrum
