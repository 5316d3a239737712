#include "app/take_downs.h"

#include <cstdio>
#include <utility>

#include "app/upload_job.h"
#include "core/error_catalogue.h"
#include "core/store_time.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/ombrail_client.h"

namespace kestrum {

Result<void> StateTakeDownLedger::keep(UploadService service, std::string_view remote_id,
                                       const std::optional<std::string>& credential_scope) {
  const PendingTakeDown row{
      .service = service,
      .remote_id = std::string(remote_id),
      .credential_scope = credential_scope,
      .created_at = store_timestamp_now(state_.clock()),
  };
  auto database = KESTRUM_TRY(state_.database().lock());
  return keep_pending_take_down(*database, row);
}

void StateTakeDownLedger::settle(UploadService service, std::string_view remote_id) {
  auto database = state_.database().lock();
  if (database) (void)remove_pending_take_down(**database, service, remote_id);
}

Result<void> send_take_down(const UploadServices& services, const PendingTakeDown& take_down,
                            const CancellationToken& cancel) {
  switch (take_down.service) {
    case UploadService::kOmbrail:
      return take_down_upload(*services.primary, take_down.remote_id, cancel);
    case UploadService::kGoFile: {
      const GoFileClient& client = *services.fallback;
      const std::string entry =
          gofile_guest_token_entry(take_down.credential_scope.value_or(client.label()), take_down.remote_id);
      const auto token = KESTRUM_TRY(client.credentials().get(entry));
      if (!token) {
        return fail(AppError(errors::kGoFileGuestTokenMissing, std::string(errors::kGoFileGuestTokenMissingMessage)));
      }
      const GoFileReply reply = KESTRUM_TRY(client.transport().take_down(take_down.remote_id, *token, cancel));
      KESTRUM_TRY(check_gofile_status(reply, true));
      // The content is gone, and with it the use of its key. A token that stays is harmless.
      (void)client.credentials().delete_entry(entry);
      return {};
    }
    case UploadService::kLegacy:
      break;
  }
  return fail(database_error("invalid upload service"));
}

Result<std::size_t> send_pending_take_downs(AppState& state, const CancellationToken& stop) {
  std::vector<PendingTakeDown> rows;
  {
    auto database = KESTRUM_TRY(state.database().lock());
    rows = KESTRUM_TRY(list_pending_take_downs(*database));
  }
  std::size_t owed = rows.size();
  for (const PendingTakeDown& row : rows) {
    if (stop.stop_requested()) break;
    if (!send_take_down(state.upload_services(), row, stop)) continue;
    auto database = KESTRUM_TRY(state.database().lock());
    KESTRUM_TRY(remove_pending_take_down(*database, row.service, row.remote_id));
    --owed;
  }
  return owed;
}

void start_take_down_pass(const std::shared_ptr<AppState>& state) {
  state->run_in_background([state] {
    auto report = [](const AppError& error) {
      std::fprintf(stderr, "kestrum: the take-downs still owed could not be read: %s\n", error.debug_string().c_str());
    };
    {
      // Nothing owed (the usual start): no work that a quit would wait for.
      auto database = state->database().lock();
      if (!database) return report(database.error());
      auto rows = list_pending_take_downs(**database);
      if (!rows) return report(rows.error());
      if (rows->empty()) return;
    }
    std::optional<WorkGate::Pass> pass = state->upload_gate().enter();
    if (!pass) return;  // quitting: the rows wait for the next start
    if (auto owed = send_pending_take_downs(*state, pass->closing()); !owed) report(owed.error());
  });
}

}  // namespace kestrum
