// The take-downs the application owes, kept in its database until the service that holds
// the copy answers done or not found: the ledger the upload jobs write them to before
// sending, and the pass that sends the kept ones again (at each start, and once after a
// job's fallback answered).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "core/executor.h"
#include "core/result.h"
#include "db/take_downs.h"
#include "upload/upload_services.h"
#include "upload/upload_types.h"

namespace kestrum {

// Rows of the state's database, each written under the database lock alone, held in the
// state's claims from keep() on (so no pass sends them while the job works on them) until
// settled or released; whatever a job still holds when its ledger goes is released then.
// One job's ledger, used on that job's thread.
class StateTakeDownLedger final : public TakeDownLedger {
 public:
  explicit StateTakeDownLedger(AppState& state) : state_(state) {}
  StateTakeDownLedger(const StateTakeDownLedger&) = delete;
  StateTakeDownLedger& operator=(const StateTakeDownLedger&) = delete;
  ~StateTakeDownLedger() override;

  Result<void> keep(UploadService service, std::string_view remote_id,
                    const std::optional<std::string>& credential_scope) override;
  // A row that cannot be removed stays: the next pass finds the copy gone and removes it.
  void settle(UploadService service, std::string_view remote_id) override;
  void release(UploadService service, std::string_view remote_id) override;
  std::stop_token ending() const override { return state_.upload_gate().closing(); }

 private:
  AppState& state_;
  std::vector<std::pair<UploadService, std::string>> held_;
};

// One deletion of a kept copy, sent once within kTakeDownTimeLimit: the drop service's with
// the stored device identity; GoFile's with the guest token of its entry, which is removed
// once GoFile answered done or not found. A GoFile row without its token fails with
// GOFILE_GUEST_TOKEN_MISSING and stays. `cancel` ends the deletion in flight at once, of
// either service.
Result<void> send_take_down(const UploadServices& services, const PendingTakeDown& take_down,
                            const CancellationToken& cancel = {});

// Sends every kept take-down once, oldest first, and removes the row of each one answered
// done or not found; the others stay for the next pass. A row that a job or another pass
// holds is not sent (nor one gone meanwhile). Stops before the next one once `stop` fires,
// and `stop` ends the deletion in flight. Answers how many are still owed.
Result<std::size_t> send_pending_take_downs(AppState& state, const CancellationToken& stop = {});

// send_pending_take_downs through the state's background runner (whose thread does the
// reading and the network work), one pass at a time: asked while one runs, that one lists
// the rows once more before it ends. When something is owed the pass holds a pass of the
// uploads' gate: a quit stops it, the deletion in flight at once, and waits for it within
// its bound, the rows staying for the next start. Nothing is sent once the gate has closed.
void start_take_down_pass(const std::shared_ptr<AppState>& state);

}  // namespace kestrum
