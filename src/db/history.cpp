/*
 * Keeps the upload history: listing, lookup, insertion, renewal and removal of rows. There are two
 * ways to read: list_history_entries decodes rows into entries, and history_page_json writes JSON
 * straight from the columns; both run the same select and apply the same checks. Removal takes two
 * steps, since mark_history_deleted only stamps a row and purge_deleted_history later deletes
 * stamped rows that are old enough. All functions work on the caller's connection and keep nothing
 * between calls.
 */
#include "db/history.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/error_catalogue.h"
#include "core/store_time.h"

namespace kestrum {
namespace {

// Both readers address these columns by index, so adding or moving one means changing
// history_entry_from_row and history_page_json together.
constexpr std::string_view kSelectHistory =
    "SELECT id, title, service, credential_scope, legacy_service, remote_id, object_key,\n"
    "size, mime_type, created_at, expires_at, deleted_at, status\n"
    "FROM history ORDER BY created_at DESC";

// The service and size are held as raw values until every column has been read, so a column of the
// wrong type is reported before an unknown service or a negative size.
Result<HistoryEntry> history_entry_from_row(const Statement& row) {
  HistoryEntry entry;
  entry.id = KESTRUM_TRY(row.column_text(0));
  entry.title = KESTRUM_TRY(row.column_text(1));
  const std::string service_text = KESTRUM_TRY(row.column_text(2));
  entry.credential_scope = KESTRUM_TRY(row.column_optional_text(3));
  entry.legacy_service = KESTRUM_TRY(row.column_optional_text(4));
  entry.remote_id = KESTRUM_TRY(row.column_text(5));
  entry.object_key = KESTRUM_TRY(row.column_optional_text(6));
  const std::int64_t size = KESTRUM_TRY(row.column_int64(7));
  entry.mime_type = KESTRUM_TRY(row.column_text(8));
  entry.created_at = KESTRUM_TRY(row.column_text(9));
  entry.expires_at = KESTRUM_TRY(row.column_optional_text(10));
  entry.deleted_at = KESTRUM_TRY(row.column_optional_text(11));
  entry.status = KESTRUM_TRY(row.column_text(12));

  const auto service = upload_service_from_text(service_text);
  if (!service) return fail(database_error("invalid upload service"));
  entry.service = *service;
  // Tested before the cast: -1 would otherwise become 18446744073709551615.
  if (size < 0) return fail(database_error("invalid size"));
  entry.size = static_cast<std::uint64_t>(size);
  return entry;
}

// The cut-off saturates here, near the start of what a nanosecond clock holds, so a
// huge retention written by another program cannot overflow; no real row is older.
constexpr std::chrono::sys_days kEarliestCutOff{std::chrono::year{1678} / 1 / 1};

// Gives the timestamp `retention_days` before now in the stored text form, so that SQL can compare
// it with created_at directly.
std::string purge_cut_off(std::uint32_t retention_days, const Clock& clock) {
  using namespace std::chrono;
  // Whole seconds first: a nanosecond count cannot hold spans beyond 292 years.
  const StoreInstant now = time_point_cast<nanoseconds>(clock.now());
  const sys_seconds now_seconds = floor<seconds>(now);
  // The days are widened to 64 bits before multiplying: 49,711 days are 4,295,030,400 seconds,
  // already more than 32 bits hold.
  const sys_seconds cut_off = now_seconds - seconds{static_cast<std::int64_t>(retention_days) * 86'400};
  // Compared in whole seconds, before the conversion to nanoseconds; the other way round, the
  // conversion itself could overflow.
  if (cut_off < sys_seconds{kEarliestCutOff}) return format_store_timestamp(StoreInstant{kEarliestCutOff});
  // Puts back the fraction that floor took off: at 100.25 s, now_seconds is 100 and the remaining
  // 0.25 s is added to the cut-off.
  return format_store_timestamp(StoreInstant{cut_off} + (now - now_seconds));
}

}  // namespace

// history_page_json writes these same keys by hand, so a key added, renamed or moved here must
// change there as well.
OrderedJson history_entry_to_json(HistoryEntry entry) {
  OrderedJson out = OrderedJson::object();
  out.get_ref<OrderedJson::object_t&>().reserve(12);
  out["id"] = std::move(entry.id);
  out["title"] = std::move(entry.title);
  out["service"] = upload_service_text(entry.service);
  out["legacyService"] = optional_text_json(std::move(entry.legacy_service));
  out["remoteId"] = std::move(entry.remote_id);
  out["objectKey"] = optional_text_json(std::move(entry.object_key));
  out["size"] = entry.size;
  out["mimeType"] = std::move(entry.mime_type);
  out["createdAt"] = std::move(entry.created_at);
  out["expiresAt"] = optional_text_json(std::move(entry.expires_at));
  out["deletedAt"] = optional_text_json(std::move(entry.deleted_at));
  out["status"] = std::move(entry.status);
  return out;
}

Result<std::vector<HistoryEntry>> list_history_entries(Connection& connection) {
  auto statement = KESTRUM_TRY(connection.prepare(kSelectHistory));
  return collect_rows(statement, history_entry_from_row);
}

Result<std::string> history_page_json(Connection& connection) {
  // The text is sized once, from the row count and the first row's length: grown by
  // doubling, a long listing was copied again and again into fresh memory, each page of
  // which the system has to supply (a sixth of its time). Room never written costs only
  // address space; a count that is off (rows written in between, longer rows further
  // down) only lets the text grow as before.
  auto counting = KESTRUM_TRY(connection.prepare("SELECT count(*) FROM history"));
  // The count only guides the reservation below; the loop runs until the rows end, whatever was
  // counted.
  const std::int64_t rows = KESTRUM_TRY(counting.step()) ? KESTRUM_TRY(counting.column_int64(0)) : 0;
  auto statement = KESTRUM_TRY(connection.prepare(kSelectHistory));
  std::string out = "[";
  out.reserve(1 << 12);
  bool sized = false;
  // Decides on the comma from the last character written. Only a freshly opened object ends in
  // '{', because a finished value ends in a quote, a digit or the last letter of null; even a
  // title ending in '{' is followed by its closing quote. Names are written without escaping, so
  // they must be plain literals.
  const auto key = [&out](std::string_view name) {
    out += out.back() == '{' ? "\"" : ",\"";
    out += name;
    out += "\":";
  };
  const auto text = [&](std::string_view name, std::string_view value) {
    key(name);
    append_json_string(out, value);
  };
  const auto optional_text = [&](std::string_view name, const std::optional<std::string_view>& value) {
    key(name);
    if (value) {
      append_json_string(out, *value);
    } else {
      out += "null";
    }
  };
  // The text views point into the current row, so each is appended to the output before the next
  // step moves on.
  while (KESTRUM_TRY(statement.step())) {
    // The same checks as a listing's, read in place: no row is copied.
    const auto service = upload_service_from_text(KESTRUM_TRY(statement.column_text_view(2)));
    if (!service) return fail(database_error("invalid upload service"));
    KESTRUM_TRY(statement.column_optional_text_view(3));  // the scope is checked, never shown
    const std::int64_t size = KESTRUM_TRY(statement.column_int64(7));
    if (size < 0) return fail(database_error("invalid size"));
    // The text starts as a lone '[', so a length above 1 means an earlier row has been written and
    // needs a separator.
    if (out.size() > 1) out += ',';
    out += '{';
    text("id", KESTRUM_TRY(statement.column_text_view(0)));
    text("title", KESTRUM_TRY(statement.column_text_view(1)));
    text("service", upload_service_text(*service));
    optional_text("legacyService", KESTRUM_TRY(statement.column_optional_text_view(4)));
    text("remoteId", KESTRUM_TRY(statement.column_text_view(5)));
    optional_text("objectKey", KESTRUM_TRY(statement.column_optional_text_view(6)));
    key("size");
    out += std::to_string(size);
    text("mimeType", KESTRUM_TRY(statement.column_text_view(8)));
    text("createdAt", KESTRUM_TRY(statement.column_text_view(9)));
    optional_text("expiresAt", KESTRUM_TRY(statement.column_optional_text_view(10)));
    optional_text("deletedAt", KESTRUM_TRY(statement.column_optional_text_view(11)));
    text("status", KESTRUM_TRY(statement.column_text_view(12)));
    out += '}';
    // At this point the text holds '[' and the first row, whose length stands in for all the
    // others.
    if (!sized) {
      sized = true;
      constexpr std::int64_t kMostReserved = std::int64_t{1} << 30;
      // Dividing the cap by the row length first keeps the product below at 2^30 or less, so
      // tripling it still fits 32 unsigned bits. With 1,000 rows and 400 bytes so far, the cap
      // allows 2,684,354 rows, all 1,000 count, and 400 * 1000 * 3 / 2 + 2 = 600,002 bytes are
      // reserved.
      const std::int64_t rows_reserved =
          std::min<std::int64_t>(rows, kMostReserved / static_cast<std::int64_t>(out.size()));
      if (rows_reserved > 1) out.reserve(out.size() * static_cast<std::size_t>(rows_reserved) * 3 / 2 + 2);
    }
  }
  out += ']';
  return out;
}

// Searches the full listing in memory, so one undecodable row makes the lookup of every id fail,
// and the cost grows with the table.
Result<HistoryEntry> find_history_entry(Connection& connection, std::string_view id) {
  auto entries = KESTRUM_TRY(list_history_entries(connection));
  for (auto& entry : entries) {
    // entry is a reference into the vector, so without the move the whole entry would be copied
    // into the result.
    if (entry.id == id) return std::move(entry);
  }
  return fail(AppError(errors::kHistoryNotFound, std::string(errors::kHistoryNotFoundMessage)));
}

Result<void> insert_history_entry(Connection& connection, const HistoryEntry& entry) {
  // A larger size would be stored as a negative number, and that one row would then make every
  // later listing fail.
  if (entry.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(invalid_input(std::string(errors::kFileSizeTooLargeMessage)));
  }
  auto statement = KESTRUM_TRY(connection.prepare(
      "INSERT INTO history(id, title, service, credential_scope, legacy_service, remote_id, object_key,\n"
      "size, mime_type, created_at, expires_at, deleted_at, status\n"
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"));
  KESTRUM_TRY(
      statement.bind({entry.id, entry.title, upload_service_text(entry.service), entry.credential_scope,
                      entry.legacy_service, entry.remote_id, entry.object_key, static_cast<std::int64_t>(entry.size),
                      entry.mime_type, entry.created_at, entry.expires_at, entry.deleted_at, entry.status}));
  // The schema's constraints apply here: a status outside its CHECK list or an id already stored
  // fails the insert.
  return statement.run();
}

Result<void> set_history_expiry(Connection& connection, std::string_view id,
                                const std::optional<std::string>& expires_at) {
  // Without the deleted_at condition, renewing a deleted row would show it as available while its
  // deletion stamp stayed, and a purge could still remove it.
  auto statement = KESTRUM_TRY(connection.prepare(
      "UPDATE history SET expires_at = ?1, status = 'available' WHERE id = ?2 AND deleted_at IS NULL"));
  KESTRUM_TRY(statement.bind({expires_at, id}));
  return statement.run();
}

// The row stays in the table, so sends that refer to it keep their link until the purge. Marking
// it again moves deleted_at to the later time, and an unknown id changes nothing yet succeeds.
Result<void> mark_history_deleted(Connection& connection, std::string_view id, const Clock& clock) {
  const std::string deleted_at = store_timestamp_now(clock);
  auto statement =
      KESTRUM_TRY(connection.prepare("UPDATE history SET deleted_at = ?1, status = 'deleted' WHERE id = ?2"));
  KESTRUM_TRY(statement.bind({deleted_at, id}));
  return statement.run();
}

Result<std::uint64_t> purge_deleted_history(Connection& connection, std::uint32_t retention_days, const Clock& clock) {
  const std::string cut_off = purge_cut_off(retention_days, clock);
  // Age counts from creation, not deletion: with 30 days of retention, a row created 40 days ago
  // and deleted today goes at once. Sends that referred to a purged row stay, with
  // upload_history_id set to NULL by the foreign key.
  auto statement =
      KESTRUM_TRY(connection.prepare("DELETE FROM history WHERE created_at < ?1 AND deleted_at IS NOT NULL"));
  KESTRUM_TRY(statement.bind({cut_off}));
  KESTRUM_TRY(statement.run());
  // Must directly follow the delete, since another write would replace the count. Sends whose link
  // was cleared by the foreign key are not counted.
  return static_cast<std::uint64_t>(connection.changes());
}

}  // namespace kestrum
