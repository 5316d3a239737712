#include "db/take_downs.h"

namespace kestrum {

Result<void> keep_pending_take_down(Connection& connection, const PendingTakeDown& take_down) {
  auto statement = KESTRUM_TRY(connection.prepare(
      "INSERT INTO pending_take_downs(service, remote_id, credential_scope, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(service, remote_id) DO NOTHING"));
  KESTRUM_TRY(statement.bind({upload_service_text(take_down.service), take_down.remote_id, take_down.credential_scope,
                              take_down.created_at}));
  return statement.run();
}

Result<std::vector<PendingTakeDown>> list_pending_take_downs(Connection& connection) {
  auto statement = KESTRUM_TRY(connection.prepare(
      "SELECT service, remote_id, credential_scope, created_at FROM pending_take_downs\n"
      "ORDER BY created_at, service, remote_id"));
  std::vector<PendingTakeDown> out;
  while (KESTRUM_TRY(statement.step())) {
    PendingTakeDown row;
    const auto service = upload_service_from_text(KESTRUM_TRY(statement.column_text_view(0)));
    if (!service) return fail(database_error("invalid upload service"));
    row.service = *service;
    row.remote_id = KESTRUM_TRY(statement.column_text(1));
    row.credential_scope = KESTRUM_TRY(statement.column_optional_text(2));
    row.created_at = KESTRUM_TRY(statement.column_text(3));
    out.push_back(std::move(row));
  }
  return out;
}

Result<void> remove_pending_take_down(Connection& connection, UploadService service, std::string_view remote_id) {
  auto statement =
      KESTRUM_TRY(connection.prepare("DELETE FROM pending_take_downs WHERE service = ?1 AND remote_id = ?2"));
  KESTRUM_TRY(statement.bind({upload_service_text(service), remote_id}));
  return statement.run();
}

}  // namespace kestrum
