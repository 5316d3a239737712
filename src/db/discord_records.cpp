/*
 * Moves Discord sends between the discord_sends table, DiscordSendRecord and the page's JSON, and
 * keeps the set of starred user ids. A listing prepares the select and lets collect_rows turn each
 * row into a record; an insert binds a record's fields to numbered parameters. The select list,
 * the column indexes and the insert's parameters follow one column order, so a change to one has
 * to be made in all of them. Nothing is kept between calls: the state lives in the caller's
 * connection, and a failed step ends the function with its error.
 */
#include "db/discord_records.h"

#include <algorithm>
#include <limits>

#include "core/error_catalogue.h"
#include "core/store_time.h"

namespace kestrum {
namespace {

// created_at is compared as text, which is time order as long as the stored timestamps share one
// format. Sends with equal times come in no promised order.
constexpr std::string_view kSelectSends =
    "SELECT id, upload_history_id, recipient_id, recipient_display_name, content_kind,\n"
    "display_name, size, upload_service, remote_id, status, message_id, created_at,\n"
    "scan_status, error_code\n"
    "FROM discord_sends ORDER BY created_at DESC";

// Column indexes count from 0 while the insert's parameters count from 1: size is column 6 here
// and ?7 there. The columns the schema lets be NULL (1, 7, 8, 10 and 13) are read as optional
// text.
Result<DiscordSendRecord> discord_send_from_row(const Statement& row) {
  DiscordSendRecord record;
  record.id = KESTRUM_TRY(row.column_text(0));
  record.upload_history_id = KESTRUM_TRY(row.column_optional_text(1));
  record.recipient_id = KESTRUM_TRY(row.column_text(2));
  record.recipient_display_name = KESTRUM_TRY(row.column_text(3));
  record.content_kind = KESTRUM_TRY(row.column_text(4));
  record.display_name = KESTRUM_TRY(row.column_text(5));
  // Unlike the history, a negative size here is shown as 0 rather than refused.
  record.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, KESTRUM_TRY(row.column_int64(6))));
  record.upload_service = KESTRUM_TRY(row.column_optional_text(7));
  record.remote_id = KESTRUM_TRY(row.column_optional_text(8));
  record.status = KESTRUM_TRY(row.column_text(9));
  record.message_id = KESTRUM_TRY(row.column_optional_text(10));
  record.created_at = KESTRUM_TRY(row.column_text(11));
  record.scan_status = KESTRUM_TRY(row.column_text(12));
  record.error_code = KESTRUM_TRY(row.column_optional_text(13));
  return record;
}

}  // namespace

OrderedJson discord_send_record_to_json(DiscordSendRecord record) {
  OrderedJson out = OrderedJson::object();
  // Room for all the keys at once, so adding one does not move the members already in place.
  out.get_ref<OrderedJson::object_t&>().reserve(14);
  out["id"] = std::move(record.id);
  out["uploadHistoryId"] = optional_text_json(std::move(record.upload_history_id));
  out["recipientId"] = std::move(record.recipient_id);
  out["recipientDisplayName"] = std::move(record.recipient_display_name);
  out["contentKind"] = std::move(record.content_kind);
  out["displayName"] = std::move(record.display_name);
  out["size"] = record.size;
  out["uploadService"] = optional_text_json(std::move(record.upload_service));
  out["remoteId"] = optional_text_json(std::move(record.remote_id));
  out["status"] = std::move(record.status);
  out["messageId"] = optional_text_json(std::move(record.message_id));
  out["createdAt"] = std::move(record.created_at);
  out["scanStatus"] = std::move(record.scan_status);
  out["errorCode"] = optional_text_json(std::move(record.error_code));
  return out;
}

Result<std::vector<DiscordSendRecord>> list_discord_sends(Connection& connection) {
  auto statement = KESTRUM_TRY(connection.prepare(kSelectSends));
  return collect_rows(statement, discord_send_from_row);
}

Result<void> insert_discord_send(Connection& connection, const DiscordSendRecord& record) {
  // The column is a signed 64-bit integer. 9223372036854775807 still fits; one more would turn
  // negative in the cast below and later be listed as size 0.
  if (record.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(invalid_input(std::string(errors::kDiscordSendSizeTooLargeMessage)));
  }
  auto statement = KESTRUM_TRY(connection.prepare(
      "INSERT INTO discord_sends(id, upload_history_id, recipient_id, recipient_display_name, content_kind,\n"
      "display_name, size, upload_service, remote_id, status, message_id, created_at,\n"
      "scan_status, error_code\n"
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
  // With foreign keys on, a given upload_history_id must name an existing history row, or the
  // insert fails; an id that is already stored fails too.
  KESTRUM_TRY(statement.bind({record.id, record.upload_history_id, record.recipient_id, record.recipient_display_name,
                              record.content_kind, record.display_name, static_cast<std::int64_t>(record.size),
                              record.upload_service, record.remote_id, record.status, record.message_id,
                              record.created_at, record.scan_status, record.error_code}));
  return statement.run();
}

// An empty table gives an empty set, not an error.
Result<std::unordered_set<std::string>> list_discord_favorites(Connection& connection) {
  auto statement = KESTRUM_TRY(connection.prepare("SELECT user_id FROM discord_favorites"));
  std::unordered_set<std::string> ids;
  while (KESTRUM_TRY(statement.step())) ids.insert(KESTRUM_TRY(statement.column_text(0)));
  return ids;
}

Result<void> set_discord_favorite(Connection& connection, std::string_view user_id, bool favorite, const Clock& clock) {
  // OR IGNORE drops the new row when user_id is already stored. Unstarring deletes the row, so
  // starring again afterwards records a new time.
  if (favorite) {
    const std::string created_at = store_timestamp_now(clock);
    auto statement =
        KESTRUM_TRY(connection.prepare("INSERT OR IGNORE INTO discord_favorites(user_id, created_at) VALUES (?1, ?2)"));
    KESTRUM_TRY(statement.bind({user_id, created_at}));
    return statement.run();
  }
  auto statement = KESTRUM_TRY(connection.prepare("DELETE FROM discord_favorites WHERE user_id = ?1"));
  KESTRUM_TRY(statement.bind({user_id}));
  return statement.run();
}

}  // namespace kestrum
