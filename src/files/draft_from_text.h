// Drafts from text pasted into the page, kept in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "files/draft.h"

namespace kestrum {

// Registers a text draft named after `suggested_name` (or "snippet.txt"). An empty text
// fails with INVALID_INPUT, one over 262,144,000 bytes with UPLOAD_LIMIT.
Result<Draft> draft_from_text(DraftStore& store, std::string text, const std::optional<std::string>& suggested_name);

}  // namespace kestrum
