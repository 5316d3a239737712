// Take-downs still owed: public copies the application made and could not hand back, whose
// deletion has not yet been answered done or not found. A row is written before the
// deletion is sent and removed once the service has answered so, so a process that ends
// (or a service that fails) mid-deletion still knows the copy; every start sends the rest
// again. What the deletion needs stays in the credential store: the drop service's device
// identity, and GoFile's guest token under the row's scope and content id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/upload_service.h"
#include "db/sqlite.h"

namespace kestrum {

struct PendingTakeDown {
  UploadService service = UploadService::kOmbrail;  // ombrail or gofile
  std::string remote_id;                            // the upload id, or GoFile's content id
  std::optional<std::string> credential_scope;      // GoFile: the scope of the guest-token entry
  std::string created_at;                           // store timestamp of the first failure to finish

  bool operator==(const PendingTakeDown&) const = default;
};

// Writes the row; one already kept for the same service and remote id is left as it was.
Result<void> keep_pending_take_down(Connection& connection, const PendingTakeDown& take_down);
// Every row, oldest first. A row this version cannot read (an unknown service, a remote id
// or time that is missing or not text) is left out, and left in the table: one odd row
// (a damaged file, another version's) must not keep the others from being sent.
Result<std::vector<PendingTakeDown>> list_pending_take_downs(Connection& connection);
// True while the row is kept.
Result<bool> is_take_down_owed(Connection& connection, UploadService service, std::string_view remote_id);
// Once the service answered done or not found; an unknown row changes nothing.
Result<void> remove_pending_take_down(Connection& connection, UploadService service, std::string_view remote_id);

}  // namespace kestrum
