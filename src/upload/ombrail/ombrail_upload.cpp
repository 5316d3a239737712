// Create, presigned PUT with the streamed checksum, complete.
#include <algorithm>
#include <memory>
#include <utility>

#include "core/error_catalogue.h"
#include "core/json.h"
#include "upload/http/upload_file.h"
#include "upload/ombrail/device_identity.h"
#include "upload/ombrail/ombrail_api.h"
#include "upload/ombrail/ombrail_client.h"
#include "upload/ombrail/ombrail_errors.h"
#include "upload/ombrail/reply_checks.h"
#include "upload/ombrail/upload_stream.h"

namespace kestrum {
namespace {

constexpr std::uint64_t kMinLifetimeSeconds = 3'600;
constexpr std::uint64_t kMaxLifetimeSeconds = 604'800;

AppError cancelled_error() {
  return AppError(errors::kUploadCancelled, std::string(errors::kUploadCancelledMessage), true);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// POST a JSON body with the device credential (one recovery after a first 401) and decode
// the accepted reply as Record.
template <class Record>
Result<Record> post_authorized(const OmbrailClient& client, std::string_view path, const OrderedJson& body,
                               const CallLimits& limits = {}) {
  // A text that is not UTF-8 cannot be written as JSON: SERIALIZATION_ERROR, nothing sent.
  const std::string text = KESTRUM_TRY(write_json(body));
  const http::HttpReply reply =
      KESTRUM_TRY(send_authorized_request(client, http::HttpMethod::kPost, path, text, On401::kRecover, limits));
  if (!is_success(reply.status)) return fail(ombrail_error_from_response(reply));
  return read_capped_body<Record>(reply);
}

void report(const ProgressSink& progress, const UploadInput& input, std::uint64_t sent, std::string_view message) {
  if (progress) progress(UploadProgress{input.job_id, "uploading", sent, input.size, std::string(message)});
}

Result<void> store_file(const OmbrailClient& client, const UploadInput& input, const CreateUploadResponse& created,
                        const std::map<std::string, std::string>& headers,
                        const std::shared_ptr<UploadStreamState>& stream, const ProgressSink& progress,
                        const CancellationToken& cancel) {
  auto file = http::UploadFile::open(input.path);
  if (!file) {
    return fail(
        AppError(errors::kFileReadError, std::string(errors::kFileReadErrorMessage), true, std::move(file).error()));
  }
  auto url = http::Url::parse(created.upload_url);
  if (!url) return fail(ombrail_invalid_response(std::move(url).error().text));

  http::HttpRequest request{.method = http::HttpMethod::kPut, .url = std::move(*url)};
  for (const auto& [name, value] : headers) {
    if (auto checked = http::check_header(name, value); !checked) {
      return fail(ombrail_invalid_response(checked.error().text));
    }
    request.headers.push_back({name, value});
  }
  request.body = http::FileBody{
      .file = std::move(*file),
      .length = input.size,
      .on_chunk = [stream](std::span<const std::byte> chunk) { stream->hash_upload_chunk(chunk); },
      // The hash of the next buffers is made while the current one is encrypted and sent.
      .read_ahead = true,
  };
  // The storage reply's body says nothing we use.
  request.reply_body = http::ReplyBody::kIgnore;

  report(progress, input, 0, kOmbrailUploadingMessage);
  auto reply = client.transport().send(std::move(request), cancel);
  if (!reply) {
    switch (reply.error().kind) {
      case http::TransportErrorKind::kCancelled:
        return fail(cancelled_error());
      case http::TransportErrorKind::kInvalidHeader:
        return fail(ombrail_invalid_response(reply.error().text));
      case http::TransportErrorKind::kBodySource:
        // The prepared file changed or failed under us: a local fault, which another
        // service would meet again.
        return fail(AppError(errors::kFileReadError, std::string(errors::kFileReadErrorMessage), true,
                             reply.error().text));
      case http::TransportErrorKind::kBodyLocal:
        // This process failed beside a sound file (no memory, no thread, an observer that
        // threw): neither the file's fault nor the service's.
        return fail(background_task_error(reply.error().text));
      default:
        return fail(ombrail_network_error(reply.error()));
    }
  }
  if (!is_success(reply->status)) return fail(storage_error_from_status(reply->status));
  return {};
}

Result<void> delete_within(const OmbrailClient& client, std::string_view upload_id, const CallLimits& limits) {
  KESTRUM_TRY(validate_upload_id(upload_id));
  const std::string path = std::string(kUploadsPath) + "/" + std::string(upload_id);
  // An upload already gone counts as deleted; every other status, 200 included, is refused.
  const auto done = [](std::uint16_t status) { return status == 204 || status == 404; };
  const http::HttpReply reply =
      KESTRUM_TRY(send_authorized_request(client, http::HttpMethod::kDelete, path, std::nullopt, On401::kFail, limits,
                                          [&](std::uint16_t status) { return !done(status); }));
  if (done(reply.status)) return {};
  return fail(ombrail_error_from_response(reply));
}

}  // namespace

Result<void> delete_upload(const OmbrailClient& client, std::string_view upload_id) {
  return delete_within(client, upload_id, {});
}

Result<void> take_down_upload(const OmbrailClient& client, std::string_view upload_id, CancellationToken cancel) {
  return delete_within(client, upload_id,
                       {.cancel = std::move(cancel),
                        .deadline = std::chrono::steady_clock::now() + kTakeDownTimeLimit,
                        .cancel_in_flight = true});
}

Result<UploadOutcome> upload_to_ombrail(const OmbrailClient& client, const UploadInput& input,
                                        const ProgressSink& progress, CancellationToken cancel,
                                        TakeDownLedger* ledger) {
  if (cancel.stop_requested()) return fail(cancelled_error());

  OrderedJson create_body = {
      {"fileName", input.file_name},
      {"title", input.title},
      {"description", input.description},
      {"contentType", input.mime_type},
      {"sizeBytes", input.size},
      {"expiresInSeconds", std::clamp(input.ttl_seconds, kMinLifetimeSeconds, kMaxLifetimeSeconds)},
  };
  const auto created = KESTRUM_TRY(
      post_authorized<CreateUploadResponse>(client, kUploadsPath, create_body, CallLimits{.cancel = cancel}));
  KESTRUM_TRY(validate_upload_id(created.upload_id));
  KESTRUM_TRY(validate_share_url(created.share_url, created.upload_id));
  KESTRUM_TRY(validate_storage_url(created.upload_url, created.upload_id));
  const auto headers =
      KESTRUM_TRY(validate_required_headers(created.required_headers, created.upload_id, input.mime_type, input.size));

  auto stream = std::make_shared<UploadStreamState>(input.job_id, progress, input.size);
  KESTRUM_TRY(store_file(client, input, created, headers, stream, progress, cancel));

  // The file is stored: from here a failure may leave a public upload whose link the job
  // never learns (a completion carried out whose reply was lost, or that names another
  // link), so the upload is taken down before the error is answered. Its take-down is owed
  // from before the completion is sent, since the process may end before any answer comes;
  // once the link is answered, the caller settles it by recording the link. What cannot be
  // owed is not completed.
  if (ledger != nullptr) KESTRUM_TRY(ledger->keep(UploadService::kOmbrail, created.upload_id, std::nullopt));
  auto view = [&]() -> Result<UploadView> {
    const std::string checksum = KESTRUM_TRY(stream->finalize_stream_digest());
    const std::string complete_path = std::string(kUploadsPath) + "/" + created.upload_id + "/complete";
    auto completed = KESTRUM_TRY(post_authorized<UploadView>(
        client, complete_path, OrderedJson{{"checksumSha256", checksum}}, CallLimits{.cancel = cancel}));
    KESTRUM_TRY(validate_share_url(completed.share_url, created.upload_id));
    // Handed on as the parser writes it: a link the rule passed is then never longer than
    // longest_ombrail_share_url(), whatever spaces, escapes or default port it came with.
    completed.share_url = KESTRUM_TRY(normalised_share_url(completed.share_url));
    return completed;
  }();
  if (!view) {
    const CancellationToken ending = ledger != nullptr ? ledger->ending() : CancellationToken{};
    return fail(take_down_kept(ledger, UploadService::kOmbrail, created.upload_id, std::nullopt,
                               [&] { return take_down_upload(client, created.upload_id, ending); },
                               std::move(view).error()));
  }

  report(progress, input, input.size, kOmbrailLinkCreatedMessage);
  return UploadOutcome{
      .remote_id = created.upload_id,
      .share_url = std::move(view->share_url),
      .mime_type = input.mime_type,
      .credential_scope = std::nullopt,
      .object_key = std::nullopt,
      .expires_at = std::move(view->expires_at),
      .size = input.size,
      .fallback_used = false,
      .service = UploadService::kOmbrail,
  };
}

Result<UploadView> renew_upload(const OmbrailClient& client, std::string_view upload_id,
                                std::uint64_t expires_in_seconds) {
  KESTRUM_TRY(validate_upload_id(upload_id));
  const std::string path = std::string(kUploadsPath) + "/" + std::string(upload_id) + "/renew";
  const std::uint64_t lifetime = std::clamp(expires_in_seconds, kMinLifetimeSeconds, kMaxLifetimeSeconds);
  const auto view = KESTRUM_TRY(post_authorized<UploadView>(client, path, OrderedJson{{"expiresInSeconds", lifetime}}));
  KESTRUM_TRY(validate_share_url(view.share_url, upload_id));
  return view;
}

}  // namespace kestrum
