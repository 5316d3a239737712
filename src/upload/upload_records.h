// The records between the page and the upload job: the request that starts an upload,
// the answer of an upload or renewal, and the "upload-progress" event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/event_sink.h"
#include "core/json.h"
#include "core/result.h"
#include "core/upload_service.h"
#include "upload/upload_types.h"

namespace kestrum {

inline constexpr std::string_view kUploadProgressEvent = "upload-progress";

// The argument "request" of start_upload; all five keys are required.
struct UploadRequest {
  std::string draft_id;
  std::string title;
  std::string description;
  std::uint64_t ttl_seconds = 0;
  bool acknowledge_findings = false;
  // The job id the page made for this upload, so that it knows its own job's events and can
  // cancel it before the first one; the job makes one when the page gave none.
  std::optional<std::string> job_id = std::nullopt;

  bool operator==(const UploadRequest&) const = default;
};

// An object (unknown keys skipped, a missing key named; an optional "jobId", a lower-case
// hyphenated UUID) or an array of exactly five values in key order; SERIALIZATION_ERROR with
// the decoding text as internal cause.
Result<UploadRequest> upload_request_from_json(const Json& value);

struct UploadResult {
  std::string history_id;
  UploadService service = UploadService::kOmbrail;
  bool fallback_used = false;
  std::string remote_id;
  std::string share_url;
  std::optional<std::string> expires_at;  // as the service returned it; null for GoFile

  bool operator==(const UploadResult&) const = default;
};

OrderedJson upload_progress_to_json(const UploadProgress& progress);
OrderedJson upload_result_to_json(const UploadResult& result);

// Emits "upload-progress" with the record to every window; a failure is dropped.
void emit_upload_progress(const AppHandle& app, const UploadProgress& progress);
// The job's progress callback over the application handle (emits nothing without one).
ProgressSink make_progress_sink(AppHandle app);

}  // namespace kestrum
