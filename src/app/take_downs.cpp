#include "app/take_downs.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/upload_job.h"
#include "core/error_catalogue.h"
#include "core/store_time.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/ombrail_client.h"

namespace kestrum {

StateTakeDownLedger::~StateTakeDownLedger() {
  for (const auto& [service, remote_id] : held_) state_.take_down_claims().release(service, remote_id);
}

Result<void> StateTakeDownLedger::keep(UploadService service, std::string_view remote_id,
                                       const std::optional<std::string>& credential_scope) {
  // Held before the row exists, so a pass never finds it free.
  const bool held_here =
      std::ranges::any_of(held_, [&](const auto& key) { return key.first == service && key.second == remote_id; });
  if (!held_here && state_.take_down_claims().claim(service, remote_id)) held_.emplace_back(service, remote_id);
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
  {
    auto database = state_.database().lock();
    if (database) (void)remove_pending_take_down(**database, service, remote_id);
  }
  release(service, remote_id);
}

void StateTakeDownLedger::release(UploadService service, std::string_view remote_id) {
  const auto it =
      std::ranges::find_if(held_, [&](const auto& key) { return key.first == service && key.second == remote_id; });
  if (it == held_.end()) return;
  held_.erase(it);
  state_.take_down_claims().release(service, remote_id);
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

namespace {

// Sends one row that no one else holds and that is still owed; true when it is no longer owed.
Result<bool> send_held_take_down(AppState& state, const PendingTakeDown& row, const CancellationToken& stop) {
  {
    auto database = KESTRUM_TRY(state.database().lock());
    // Settled since the listing (by a job's history row, or another pass).
    if (!KESTRUM_TRY(is_take_down_owed(*database, row.service, row.remote_id))) return true;
  }
  if (!send_take_down(state.upload_services(), row, stop)) return false;
  auto database = KESTRUM_TRY(state.database().lock());
  KESTRUM_TRY(remove_pending_take_down(*database, row.service, row.remote_id));
  return true;
}

// The pass begun for a background work: ended when that work is dropped without running (a
// runner that refused it), so the next pass asked for still runs.
class PassTurn {
 public:
  explicit PassTurn(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  PassTurn(PassTurn&& other) noexcept : state_(std::move(other.state_)) {}
  PassTurn& operator=(PassTurn&&) = delete;
  ~PassTurn() {
    if (state_) state_->take_down_claims().drop_pass();
  }
  AppState& state() const { return *state_; }
  // The pass ran to its end: nothing is left to drop.
  void ended() { state_.reset(); }

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace

Result<std::size_t> send_pending_take_downs(AppState& state, const CancellationToken& stop) {
  std::vector<PendingTakeDown> rows;
  {
    auto database = KESTRUM_TRY(state.database().lock());
    rows = KESTRUM_TRY(list_pending_take_downs(*database));
  }
  std::size_t owed = rows.size();
  TakeDownClaims& claims = state.take_down_claims();
  for (const PendingTakeDown& row : rows) {
    if (stop.stop_requested()) break;
    // Held by a job (its completion or its own take-down under way) or by another pass.
    if (!claims.claim(row.service, row.remote_id)) continue;
    auto gone = send_held_take_down(state, row, stop);
    claims.release(row.service, row.remote_id);
    if (!gone) return fail(std::move(gone).error());
    if (*gone) --owed;
  }
  return owed;
}

void start_take_down_pass(const std::shared_ptr<AppState>& state) {
  // One pass at a time: the one running lists the rows again before it ends.
  if (!state->take_down_claims().begin_pass()) return;
  state->run_in_background([turn = PassTurn(state)]() mutable {
    AppState& state = turn.state();
    auto report = [](const AppError& error) {
      std::fprintf(stderr, "kestrum: the take-downs still owed could not be read: %s\n", error.debug_string().c_str());
    };
    do {
      {
        // Nothing owed (the usual start): no work that a quit would wait for.
        auto database = state.database().lock();
        if (!database) {
          report(database.error());
          continue;
        }
        auto rows = list_pending_take_downs(**database);
        if (!rows) {
          report(rows.error());
          continue;
        }
        if (rows->empty()) continue;
      }
      std::optional<WorkGate::Pass> pass = state.upload_gate().enter();
      if (!pass) continue;  // quitting: the rows wait for the next start
      if (auto owed = send_pending_take_downs(state, pass->closing()); !owed) report(owed.error());
    } while (state.take_down_claims().end_pass());
    turn.ended();
  });
}

}  // namespace kestrum
