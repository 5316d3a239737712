// What the history view does with an upload: a fresh link with a new lifetime, and the
// deletion of the remote copy. Each visits the database twice, briefly, and holds no lock
// while it waits on a service.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"
#include "upload/upload_records.h"

namespace kestrum {

// A drop-service upload gets a new lifetime from the service; a GoFile upload gets its
// page link rebuilt from the stored share code, without any request. Deleted and legacy
// entries are refused.
Result<UploadResult> regenerate_link(AppState& state, std::string_view history_id, std::uint64_t ttl_seconds);

// Deletes the remote copy on its service (GoFile with the stored guest token, whose entry
// is then removed) and marks the entry deleted. An entry already marked succeeds at once.
Result<void> delete_remote(AppState& state, std::string_view history_id);

}  // namespace kestrum
