#include "upload/upload_records.h"

#include <array>
#include <utility>

#include "core/uuid.h"

namespace kestrum {

Result<UploadRequest> upload_request_from_json(const Json& value) {
  // The array form has exactly the five keys; only the object form can name a job id.
  static constexpr std::array<JsonField, 6> kFields{{
      {"draftId"},
      {"title"},
      {"description"},
      {"ttlSeconds"},
      {"acknowledgeFindings"},
      {"jobId", false},
  }};
  const std::span<const JsonField> named = value.is_array() ? std::span<const JsonField>(kFields).first(5) : kFields;
  const auto fields = KESTRUM_TRY(record_fields(value, "UploadRequest", named, ArrayForm::kAllowed));
  UploadRequest request;
  request.draft_id = KESTRUM_TRY(json_get<std::string>(*fields[0], "draftId"));
  request.title = KESTRUM_TRY(json_get<std::string>(*fields[1], "title"));
  request.description = KESTRUM_TRY(json_get<std::string>(*fields[2], "description"));
  request.ttl_seconds = KESTRUM_TRY(json_get<std::uint64_t>(*fields[3], "ttlSeconds"));
  request.acknowledge_findings = KESTRUM_TRY(json_get<bool>(*fields[4], "acknowledgeFindings"));
  if (fields.size() > 5 && fields[5] != nullptr) {
    std::string job_id = KESTRUM_TRY(json_get<std::string>(*fields[5], "jobId"));
    if (!is_uuid_text(job_id)) {
      return fail(serialization_error("invalid value at `jobId`, expected a lower-case hyphenated UUID"));
    }
    request.job_id = std::move(job_id);
  }
  return request;
}

OrderedJson upload_progress_to_json(const UploadProgress& progress) {
  OrderedJson out = OrderedJson::object();
  out["jobId"] = progress.job_id;
  out["stage"] = progress.stage;
  out["bytesSent"] = progress.bytes_sent;
  out["totalBytes"] = progress.total_bytes;
  out["message"] = progress.message;
  return out;
}

OrderedJson upload_result_to_json(const UploadResult& result) {
  OrderedJson out = OrderedJson::object();
  out["historyId"] = result.history_id;
  out["service"] = upload_service_text(result.service);
  out["fallbackUsed"] = result.fallback_used;
  out["remoteId"] = result.remote_id;
  out["shareUrl"] = result.share_url;
  out["expiresAt"] = optional_text_json(result.expires_at);
  return out;
}

void emit_upload_progress(const AppHandle& app, const UploadProgress& progress) {
  if (app) app->emit(kUploadProgressEvent, upload_progress_to_json(progress));
}

ProgressSink make_progress_sink(AppHandle app) {
  // One event per chunk: the record travels as it is and becomes JSON only if the page gets
  // it. Events of one job that differ only in their byte count form a series, so the shell
  // may deliver the newest of a run instead of every one.
  return [app = std::move(app)](UploadProgress progress) {
    if (!app) return;
    std::string series = progress.job_id;
    series += '\n';
    series += progress.stage;
    series += '\n';
    series += progress.message;
    series += '\n';
    series += std::to_string(progress.total_bytes);
    app->emit_latest(kUploadProgressEvent, series,
                     [progress = std::move(progress)] { return upload_progress_to_json(progress); });
  };
}

}  // namespace kestrum
