// The drafts working folder at start-up: created if missing, emptied of what is older
// than a day.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/clock.h"
#include "core/result.h"
#include "files/draft.h"

namespace kestrum {

inline constexpr std::chrono::seconds kDraftsMaxAge{86'400};

// Creates `drafts_dir` (0700, parents included), removes each top-level entry whose own
// last-write time (links not followed) is more than a day before `clock.now()`, and
// returns an empty store. The first failure ends it with IO_ERROR.
Result<DraftStore> new_draft_store(const std::filesystem::path& drafts_dir, const Clock& clock = system_clock());

}  // namespace kestrum
