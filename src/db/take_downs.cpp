/*
 * Stores, lists, checks and deletes pending take-downs, identified by service and remote id, over
 * a Connection the caller supplies. Each operation prepares its own statement and hands database
 * failures back through Result. No transaction is opened here, so a write commits by itself unless
 * the caller has already begun one.
 */
#include "db/take_downs.h"

#include <optional>
#include <utility>

namespace kestrum {

Result<void> keep_pending_take_down(Connection& connection, const PendingTakeDown& take_down) {
  // The conflict clause needs a unique constraint on exactly (service, remote_id); without one
  // SQLite refuses to prepare the statement.
  auto statement = KESTRUM_TRY(connection.prepare(
      "INSERT INTO pending_take_downs(service, remote_id, credential_scope, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(service, remote_id) DO NOTHING"));
  // The order must match ?1 to ?4. An empty credential scope is bound as NULL.
  KESTRUM_TRY(statement.bind({upload_service_text(take_down.service), take_down.remote_id, take_down.credential_scope,
                              take_down.created_at}));
  return statement.run();
}

namespace {

// One row as this version writes them, or nothing for a row it cannot read.
std::optional<PendingTakeDown> read_row(const Statement& statement) {
  // Column numbers follow the SELECT in list_pending_take_downs; change both together.
  const auto service_text = statement.column_text_view(0);
  const auto service = service_text ? upload_service_from_text(*service_text) : std::nullopt;
  if (!service || *service == UploadService::kLegacy) return std::nullopt;
  auto remote_id = statement.column_text(1);
  auto credential_scope = statement.column_optional_text(2);
  auto created_at = statement.column_text(3);
  // A NULL scope is a successful read of an empty optional, so such a row is kept; only a scope of
  // the wrong type drops it.
  if (!remote_id || remote_id->empty() || !credential_scope || !created_at) return std::nullopt;
  return PendingTakeDown{.service = *service,
                         .remote_id = std::move(*remote_id),
                         .credential_scope = std::move(*credential_scope),
                         .created_at = std::move(*created_at)};
}

}  // namespace

Result<std::vector<PendingTakeDown>> list_pending_take_downs(Connection& connection) {
  auto statement = KESTRUM_TRY(connection.prepare(
      "SELECT service, remote_id, credential_scope, created_at FROM pending_take_downs\n"
      "ORDER BY created_at, service, remote_id"));
  std::vector<PendingTakeDown> out;
  // A failing step ends the whole listing with its error, unlike an unreadable row.
  while (KESTRUM_TRY(statement.step())) {
    if (auto row = read_row(statement)) out.push_back(std::move(*row));
  }
  return out;
}

Result<bool> is_take_down_owed(Connection& connection, UploadService service, std::string_view remote_id) {
  auto statement = KESTRUM_TRY(
      connection.prepare("SELECT EXISTS(SELECT 1 FROM pending_take_downs WHERE service = ?1 AND remote_id = ?2)"));
  KESTRUM_TRY(statement.bind({upload_service_text(service), remote_id}));
  // EXISTS yields one row holding 0 or 1, so a missing take-down is a 0, not an absent row.
  if (!KESTRUM_TRY(statement.step())) return fail(database_error("Query returned no rows"));
  return KESTRUM_TRY(statement.column_int64(0)) != 0;
}

Result<void> remove_pending_take_down(Connection& connection, UploadService service, std::string_view remote_id) {
  auto statement =
      KESTRUM_TRY(connection.prepare("DELETE FROM pending_take_downs WHERE service = ?1 AND remote_id = ?2"));
  KESTRUM_TRY(statement.bind({upload_service_text(service), remote_id}));
  return statement.run();
}

}  // namespace kestrum
