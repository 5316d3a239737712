// An upload as a cancellable job: the draft is checked and packed, sent to the maker's drop
// service and, when that service fails in one of five ways, to GoFile; the upload is then
// recorded in the history. Progress reaches the page as "upload-progress" events.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/event_sink.h"
#include "core/result.h"
#include "files/draft.h"
#include "upload/upload_records.h"
#include "upload/upload_types.h"

namespace kestrum {

inline constexpr std::string_view kGoFileFallbackMessage = "Ombrail Drop indisponible · secours GoFile…";
inline constexpr std::string_view kGoFileLinkCreatedMessage = "Lien de secours GoFile créé";

// Runs one job on the calling task thread and answers its result. No lock of the state is
// held while the file travels; the job's id is cancellable through cancel_upload from
// registration until it ends.
Result<UploadResult> run_upload_job(AppHandle app, const std::shared_ptr<AppState>& state,
                                    const UploadRequest& request);

// The uploads' end at a quit: the gate closes (running jobs and the take-down pass are
// cancelled, new ones refused) and their clean-up is waited for up to `bound`; then the
// temporary folders of jobs still running are removed all the same, so no archive outlives
// the program (what a job still waits on stays owed in the database). True when no work
// was left.
bool close_uploads(AppState& state, std::chrono::milliseconds bound);

// Cancels the job of that id if it is running; an unknown or finished id succeeds too.
Result<void> cancel_upload(AppState& state, std::string_view job_id);

// "<scope>:gofile-guest-token-<content id>": the credential entry of a GoFile upload's token.
std::string gofile_guest_token_entry(std::string_view scope, std::string_view content_id);

// The client input of a job; ttl_seconds is clamped to 3,600..604,800.
UploadInput build_upload_input(std::string job_id, const PreparedFile& file, const UploadRequest& request);

}  // namespace kestrum
