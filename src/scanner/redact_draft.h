// Building a redacted copy of a prepared draft: selected findings replaced by their
// labels, pasted texts in memory, text files as private copies in a working folder.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "files/draft.h"
#include "scanner/finding.h"

namespace kestrum {

// The findings whose id equals one of `ids`, in their order.
std::vector<Finding> select_findings(std::span<const Finding> findings, std::span<const std::string> ids);

// Rescans the draft (archives off), keeps the selected findings and registers a new
// draft under a fresh id: texts redacted in memory, text files redacted into
// drafts_dir/<new id>/<safe relative path> (files 0600, folders 0700), other files
// carried over. The scanned draft is left as it was. INVALID_INPUT "No redaction target
// was selected." (and no folder made) when no id matches a current finding.
Result<Draft> redact_and_prepare(DraftStore& store, std::string_view draft_id,
                                 std::span<const std::string> finding_ids);

}  // namespace kestrum
