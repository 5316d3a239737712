// The upload history: one row per upload, its page form and the store operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "core/upload_service.h"
#include "db/sqlite.h"

namespace kestrum {

struct HistoryEntry {
  std::string id;
  std::string title;
  UploadService service = UploadService::kOmbrail;
  std::optional<std::string> credential_scope;  // GoFile guest-token scope; never shown to the page
  std::optional<std::string> legacy_service;
  std::string remote_id;
  std::optional<std::string> object_key;
  std::uint64_t size = 0;
  std::string mime_type;
  std::string created_at;
  std::optional<std::string> expires_at;  // as the upload service returned it
  std::optional<std::string> deleted_at;
  std::string status;  // "available", "expired", "deleted" or "unknown"

  bool operator==(const HistoryEntry&) const = default;
};

// The twelve page keys in column order; the credential scope stays out.
// Taken by value so that a listing can move its texts into the page form.
OrderedJson history_entry_to_json(HistoryEntry entry);

// Every row, newest first. One undecodable row (unknown service, negative size,
// a column of the wrong type) fails the whole listing with DATABASE_ERROR.
Result<std::vector<HistoryEntry>> list_history_entries(Connection& connection);
// The page's listing: the JSON array of every row's page form, newest first, written
// straight from the rows; the same text as write_json of history_entry_to_json of each
// listed entry, and the same failures as list_history_entries.
Result<std::string> history_page_json(Connection& connection);
// HISTORY_NOT_FOUND when no row has exactly this id.
Result<HistoryEntry> find_history_entry(Connection& connection, std::string_view id);
// INVALID_INPUT "File size is too large." beyond the signed 64-bit range.
Result<void> insert_history_entry(Connection& connection, const HistoryEntry& entry);
// Renews a row that is not deleted (status back to "available"); other ids change nothing.
Result<void> set_history_expiry(Connection& connection, std::string_view id,
                                const std::optional<std::string>& expires_at);
Result<void> mark_history_deleted(Connection& connection, std::string_view id, const Clock& clock = system_clock());
// Removes rows marked deleted that were created more than `retention_days` ago;
// returns how many went. A cut-off before the representable range saturates.
Result<std::uint64_t> purge_deleted_history(Connection& connection, std::uint32_t retention_days,
                                            const Clock& clock = system_clock());

}  // namespace kestrum
