// Discord send records and favourite friends. The store passes every text
// through as it is; only the schema's CHECK limits a send's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "db/sqlite.h"

namespace kestrum {

struct DiscordSendRecord {
  std::string id;
  std::optional<std::string> upload_history_id;  // null once the history row was purged
  std::string recipient_id;
  std::string recipient_display_name;
  std::string content_kind;
  std::string display_name;
  std::uint64_t size = 0;
  std::optional<std::string> upload_service;
  std::optional<std::string> remote_id;
  std::string status;  // "sent", "failed" or "uploaded-dm-failed"
  std::optional<std::string> message_id;
  std::string created_at;
  std::string scan_status;
  std::optional<std::string> error_code;

  bool operator==(const DiscordSendRecord&) const = default;
};

// The fourteen page keys in column order; by value, so a listing can move its texts in.
OrderedJson discord_send_record_to_json(DiscordSendRecord record);

// Every send, newest first; a negative stored size reads as 0.
Result<std::vector<DiscordSendRecord>> list_discord_sends(Connection& connection);
// INVALID_INPUT "Discord send size is too large." beyond the signed 64-bit range.
Result<void> insert_discord_send(Connection& connection, const DiscordSendRecord& record);

Result<std::unordered_set<std::string>> list_discord_favorites(Connection& connection);
// Starring keeps the first star's time; unstarring an unknown id succeeds.
Result<void> set_discord_favorite(Connection& connection, std::string_view user_id, bool favorite,
                                  const Clock& clock = system_clock());

}  // namespace kestrum
