// What an upload job hands to an upload client, what a finished upload yields, and the
// job's progress callback. Shared by the drop service client, the GoFile client and the jobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/result.h"
#include "core/upload_service.h"

namespace kestrum {

// The payload of one "upload-progress" event.
struct UploadProgress {
  std::string job_id;
  std::string stage;             // always "uploading"
  std::uint64_t bytes_sent = 0;  // never above total_bytes
  std::uint64_t total_bytes = 0;
  std::string message;  // a short French status line
};

// Built once per job and handed to either upload client.
struct UploadInput {
  std::string job_id;
  std::filesystem::path path;  // the prepared upload file
  std::string file_name;
  std::string mime_type;
  std::string title;  // untrimmed, as the page sent it
  std::string description;
  std::uint64_t size = 0;         // bytes in the prepared file
  std::uint64_t ttl_seconds = 0;  // already clamped to 3,600..604,800 by the job
};

// What a finished upload yields to the job.
struct UploadOutcome {
  std::string remote_id;
  std::string share_url;
  std::string mime_type;
  std::optional<std::string> credential_scope;  // a credential-store scope owned by this upload
  std::optional<std::string> object_key;        // what rebuilds the link later
  std::optional<std::string> expires_at;        // as the service returned it
  std::uint64_t size = 0;
  bool fallback_used = false;
  UploadService service = UploadService::kOmbrail;

  bool operator==(const UploadOutcome&) const = default;
};

// The job's progress callback. Called from any worker thread, sometimes from inside a
// request body being streamed; it must not block for long, throw or report failures.
using ProgressSink = std::function<void(UploadProgress)>;

// A public copy that an upload made and cannot hand back (its link was lost, refused or
// cannot be recorded) is deleted again before the job answers. That deletion is sent once
// and may take this long in all, whatever the job's cancel says, so a job that was
// cancelled still ends soon.
inline constexpr std::chrono::seconds kTakeDownTimeLimit{10};

// Where a take-down that may not finish now is kept, so that it is sent again later (the
// application keeps it in its database). keep() comes before the request that may make the
// copy public or that deletes it, so a process that ends meanwhile still knows the copy;
// from keep() the caller holds the row, and no one else sends it, until settle() (the
// service answered done or not found: the row goes) or release() (the row stays owed for
// the next pass). What the deletion needs stays in the credential store: the drop
// service's device identity, GoFile's guest token under <scope>:gofile-guest-token-<id>.
class TakeDownLedger {
 public:
  virtual ~TakeDownLedger() = default;
  virtual Result<void> keep(UploadService service, std::string_view remote_id,
                            const std::optional<std::string>& credential_scope) = 0;
  virtual void settle(UploadService service, std::string_view remote_id) = 0;
  virtual void release(UploadService service, std::string_view remote_id) = 0;
  // Fires when the program is ending: a take-down then stops at once, its row kept for the
  // next start (a user's Cancel never stops one).
  virtual std::stop_token ending() const { return {}; }
};

// Takes a copy down: kept in `ledger` (when given) before `send` runs, forgotten once
// `send` answers done (or not found). Answers `error`, with a take-down that failed named
// in its cause, and a failure to keep it named too when it failed as well.
AppError take_down_kept(TakeDownLedger* ledger, UploadService service, std::string_view remote_id,
                        const std::optional<std::string>& credential_scope, const std::function<Result<void>()>& send,
                        AppError error);

// The error, with a take-down that failed named in its internal cause (after what was there).
AppError with_failed_take_down(AppError error, const AppError& take_down);
// The take-downs that failed, as named in an error's internal cause.
std::optional<std::string> failed_take_downs(const AppError& error);

}  // namespace kestrum
