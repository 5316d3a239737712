// The bodies of the page commands that work on local data only: bootstrap, settings,
// history, drafts, scanning and redaction. Each takes the state's locked parts it needs,
// one lock at a time, and answers the page's JSON record or an AppError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/poisonable.h"
#include "core/result.h"
#include "core/settings.h"
#include "db/sqlite.h"
#include "files/draft.h"

namespace kestrum {

using DatabasePart = Poisonable<Connection>;
using DraftsPart = Poisonable<DraftStore>;

// {"settings","history","discordSends"}; purges deleted history past the retention first,
// all under one hold of the database lock.
Result<OrderedJson> get_bootstrap(DatabasePart& database, const Clock& clock = system_clock());
// Validates and stores the settings; answers them as received.
Result<OrderedJson> save_settings(DatabasePart& database, const AppSettings& settings,
                                  const Clock& clock = system_clock());
// Every history row, newest first; no retention applied. Answered as the page's JSON
// text, written straight from the rows: a long history builds no JSON values.
Result<std::string> list_history(DatabasePart& database);

// The draft commands answer the draft's JSON text.
Result<std::string> create_draft_from_paths(DraftsPart& drafts, const std::vector<std::string>& paths);
Result<std::string> create_draft_from_text(DraftsPart& drafts, std::string text,
                                           const std::optional<std::string>& suggested_name);
// Copies the draft out, reads the archive switch, then scans with no lock held. Answered
// as the report's JSON text, written straight from the report.
Result<std::string> scan_draft(DraftsPart& drafts, DatabasePart& database, std::string_view draft_id);
Result<std::string> redact_draft(DraftsPart& drafts, std::string_view draft_id,
                                 const std::vector<std::string>& finding_ids);

}  // namespace kestrum
