#include "app/upload_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/take_downs.h"
#include "core/error_catalogue.h"
#include "core/store_time.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "db/history.h"
#include "db/settings_store.h"
#include "db/take_downs.h"
#include "files/pack.h"
#include "scanner/draft_scan.h"
#include "scanner/redaction.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/ombrail_client.h"
#include "upload/upload_services.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMinTtlSeconds = 3'600;
constexpr std::uint64_t kMaxTtlSeconds = 604'800;
constexpr std::size_t kMaxHistoryTitleCharacters = 180;

// The primary failures that send the upload to GoFile.
bool falls_back(const AppError& error) {
  const auto code = error.code();
  return code == errors::kOmbrailNetwork || code == errors::kOmbrailRateLimit || code == errors::kOmbrailUnavailable ||
         code == errors::kOmbrailAuthUnavailable || code == errors::kOmbrailStorageUnavailable;
}

AppError cancelled_error() { return AppError(errors::kUploadCancelled, std::string(errors::kUploadCancelledMessage)); }

// Trimmed of White_Space, then cut to its first 180 characters.
std::string history_title(std::string_view title) {
  std::string_view text = trim_unicode_white_space(title);
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size() && characters < kMaxHistoryTitleCharacters; ++characters) {
    end += std::max<std::size_t>(1, utf8_sequence_length(text.substr(end)));
  }
  return std::string(text.substr(0, std::min(end, text.size())));
}

void report(const ProgressSink& progress, const UploadInput& input, std::uint64_t sent, std::string_view message) {
  progress(UploadProgress{input.job_id, "uploading", sent, input.size, std::string(message)});
}

// Deletes content on GoFile that the job cannot hand back; the answer stays `error`, with a
// deletion that failed named in its internal cause. With its guest token in the credential
// store, the take-down is kept in the database until GoFile answers done or not found (the
// token then goes too); a token the store refused is used once from memory.
AppError take_down_gofile(AppState& state, TakeDownLedger& ledger, std::string_view content_id,
                          std::string_view guest_token, bool token_stored, AppError error) {
  const GoFileClient& client = *state.upload_services().fallback;
  if (!token_stored) {
    auto removed = client.transport().take_down(content_id, guest_token, {});
    auto done = removed ? check_gofile_status(*removed, true) : Result<void>(fail(std::move(removed).error()));
    if (!done) return with_failed_take_down(std::move(error), done.error());
    return error;
  }
  const PendingTakeDown row{.service = UploadService::kGoFile,
                            .remote_id = std::string(content_id),
                            .credential_scope = client.label(),
                            .created_at = {}};
  return take_down_kept(&ledger, row.service, row.remote_id, row.credential_scope,
                        [&] { return send_take_down(state.upload_services(), row, ledger.ending()); },
                        std::move(error));
}

// The fallback: the upload, its reply judged, the guest token kept, the outcome built.
Result<UploadOutcome> upload_to_gofile(AppState& state, TakeDownLedger& ledger, const UploadInput& input,
                                       const ProgressSink& progress, const CancellationToken& cancel) {
  const GoFileClient& client = *state.upload_services().fallback;
  if (cancel.stop_requested()) return fail(cancelled_error());
  const GoFileReply reply = KESTRUM_TRY(client.transport().upload(input, progress, cancel));
  auto parsed = [&]() -> Result<GoFileUpload> {
    KESTRUM_TRY(check_gofile_status(reply, false));
    return parse_gofile_upload(reply.body);
  }();
  if (!parsed) {
    // A refused reply (or the bytes of one cut short) can still name content that GoFile
    // made public, and its token: the token is stored under its entry, so that a take-down
    // that does not finish now can be sent again.
    if (auto handle = gofile_handle_of_refused_reply(reply.body)) {
      const bool stored =
          client.credentials()
              .set(gofile_guest_token_entry(client.label(), handle->content_id), handle->guest_token)
              .has_value();
      return fail(
          take_down_gofile(state, ledger, handle->content_id, handle->guest_token, stored, std::move(parsed).error()));
    }
    return fail(std::move(parsed).error());
  }
  GoFileUpload upload = std::move(*parsed);
  if (upload.guest_token) {
    auto stored =
        client.credentials().set(gofile_guest_token_entry(client.label(), upload.content_id), *upload.guest_token);
    if (!stored) {
      // Without its token the user could never remove this public copy: take it down now.
      return fail(
          take_down_gofile(state, ledger, upload.content_id, *upload.guest_token, false, std::move(stored).error()));
    }
  }
  report(progress, input, input.size, kGoFileLinkCreatedMessage);
  return UploadOutcome{
      .remote_id = std::move(upload.content_id),
      .share_url = std::move(upload.share_url),
      .mime_type = input.mime_type,
      .credential_scope = client.label(),
      .object_key = std::move(upload.share_code),
      .expires_at = std::nullopt,
      .size = input.size,
      .fallback_used = true,
      .service = UploadService::kGoFile,
  };
}

// Steps 8 and 9: the primary service, then GoFile on one of the five failures. A take-down
// of the primary's that did not finish is kept; once GoFile has answered, the kept ones are
// sent again in the background.
Result<UploadOutcome> upload_with_fallback(const std::shared_ptr<AppState>& state, TakeDownLedger& ledger,
                                           const UploadInput& input, const ProgressSink& progress,
                                           const CancellationSource& cancel) {
  auto primary = upload_to_ombrail(*state->upload_services().primary, input, progress, cancel.get_token(), &ledger);
  if (primary) return primary;
  if (!falls_back(primary.error()) || cancel.stop_requested()) return primary;

  report(progress, input, 0, kGoFileFallbackMessage);
  auto fallback = upload_to_gofile(*state, ledger, input, progress, cancel.get_token());
  if (failed_take_downs(primary.error())) start_take_down_pass(state);
  if (fallback) return fallback;
  std::string cause = "ombrail=" + primary.error().text() + "; gofile=" + fallback.error().text();
  for (const AppError* part : {&primary.error(), &fallback.error()}) {
    if (auto failed = failed_take_downs(*part)) cause += "; " + *failed;
  }
  return fail(AppError(errors::kUploadServicesUnavailable, std::string(errors::kUploadServicesUnavailableMessage), true,
                       std::move(cause)));
}

// A finished upload whose history row could not be written is public with a link nobody
// will see again: it is taken down (and kept until that is done) before the job answers
// the database's error.
AppError take_down_unrecorded(AppState& state, TakeDownLedger& ledger, const UploadOutcome& outcome, AppError error) {
  const PendingTakeDown row{.service = outcome.service,
                            .remote_id = outcome.remote_id,
                            .credential_scope = outcome.credential_scope,
                            .created_at = {}};
  if (row.service == UploadService::kLegacy) return error;
  if (row.service == UploadService::kGoFile) {
    const GoFileClient& client = *state.upload_services().fallback;
    auto token = client.credentials().get(gofile_guest_token_entry(row.credential_scope.value_or(client.label()),
                                                                   row.remote_id));
    if (!token) return with_failed_take_down(std::move(error), token.error());
    if (!*token) return error;  // GoFile gave no token: nothing can delete it
  }
  return take_down_kept(&ledger, row.service, row.remote_id, row.credential_scope,
                        [&] { return send_take_down(state.upload_services(), row, ledger.ending()); },
                        std::move(error));
}

// The history row, and with it the end of the take-down owed since before the completion:
// one transaction, so the copy is always known to one of the two.
Result<void> insert_recorded(Connection& database, const HistoryEntry& entry) {
  return database.write_transaction([&]() -> Result<void> {
    KESTRUM_TRY(insert_history_entry(database, entry));
    return remove_pending_take_down(database, entry.service, entry.remote_id);
  });
}

Result<UploadResult> record_upload(AppState& state, TakeDownLedger& ledger, const UploadRequest& request,
                                   const UploadOutcome& outcome) {
  HistoryEntry entry{
      .id = new_uuid_v4(),
      .title = history_title(request.title),
      .service = outcome.service,
      .credential_scope = outcome.credential_scope,
      .legacy_service = std::nullopt,
      .remote_id = outcome.remote_id,
      .object_key = outcome.object_key,
      .size = outcome.size,
      .mime_type = outcome.mime_type,
      .created_at = store_timestamp_now(state.clock()),
      .expires_at = outcome.expires_at,
      .deleted_at = std::nullopt,
      .status = "available",
  };
  {
    auto database = KESTRUM_TRY(state.database().lock());
    KESTRUM_TRY(insert_recorded(*database, entry));
  }
  ledger.release(outcome.service, outcome.remote_id);
  return UploadResult{
      .history_id = std::move(entry.id),
      .service = outcome.service,
      .fallback_used = outcome.fallback_used,
      .remote_id = outcome.remote_id,
      .share_url = outcome.share_url,
      .expires_at = outcome.expires_at,
  };
}

// Removes it while it is a real folder (not a link put in its place).
void remove_temporary_folder(const fs::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

std::string gofile_guest_token_entry(std::string_view scope, std::string_view content_id) {
  std::string name(scope);
  name += ":gofile-guest-token-";
  name += content_id;
  return name;
}

UploadInput build_upload_input(std::string job_id, const PreparedFile& file, const UploadRequest& request) {
  return UploadInput{
      .job_id = std::move(job_id),
      .path = file.path,
      .file_name = file.file_name,
      .mime_type = file.mime_type,
      .title = request.title,
      .description = request.description,
      .size = file.size,
      .ttl_seconds = std::clamp(request.ttl_seconds, kMinTtlSeconds, kMaxTtlSeconds),
  };
}

Result<UploadResult> run_upload_job(AppHandle app, const std::shared_ptr<AppState>& state,
                                    const UploadRequest& request) {
  // Held to the end of the job's clean-up, so that a quit can cancel the job and wait for it.
  std::optional<WorkGate::Pass> pass = state->upload_gate().enter();
  if (!pass) return fail(cancelled_error());
  PreparedDraft draft;
  {
    auto drafts = KESTRUM_TRY(state->drafts().lock());
    draft = KESTRUM_TRY(find_draft(*drafts, request.draft_id));
  }
  AppSettings settings;
  {
    auto database = KESTRUM_TRY(state->database().lock());
    settings = KESTRUM_TRY(load_settings(*database));
  }
  if (settings.scanner_enabled) {
    const ScanReport report = KESTRUM_TRY(scan_draft_content(draft, settings.scan_archives));
    KESTRUM_TRY(require_acknowledgement(report, request.acknowledge_findings));
  }
  if (pass->closing().stop_requested()) return fail(cancelled_error());  // no packing once a quit began
  // The job's temporary folder, listed for the quit from the moment it is made: the quit
  // removes it even while a long pack still writes into it or the job waits on the
  // network past the quit's bound, so no archive outlives the program.
  std::optional<fs::path> folder;
  const auto remove_folder = [&] {
    if (!folder) return;
    remove_temporary_folder(*folder);
    state->job_folders().forget(*folder);
  };
  const FolderClaim list_for_the_quit = [&](const fs::path& made) -> Result<void> {
    if (!state->job_folders().add(made)) return fail(cancelled_error());  // the program is ending
    folder = made;
    return {};
  };
  PreparedFile file;
  {
    auto drafts = KESTRUM_TRY(state->drafts().lock());
    auto prepared = prepare_upload_file(drafts->drafts_dir, draft, list_for_the_quit);
    if (!prepared) {
      remove_folder();
      // A pack whose folder a quit removed under it fails; what ended it was the quit.
      if (pass->closing().stop_requested()) return fail(cancelled_error());
      return fail(std::move(prepared).error());
    }
    file = std::move(*prepared);
  }

  const std::string job_id = request.job_id.value_or(new_uuid_v4());
  CancellationSource cancel;
  // A quit cancels the job as cancel_upload does (at once when it came during the packing).
  std::stop_callback cancel_on_quit(pass->closing(), [&cancel] { cancel.request_stop(); });
  bool registered = false;
  {
    auto jobs = state->upload_jobs().lock();
    if (!jobs) return fail(std::move(jobs).error());  // the temporary folder is left to the start-up clean-up
    // A page's id that a running job already holds is refused: taking it over would leave
    // that job beyond its Cancel and let this one's end unregister it.
    registered = (**jobs).try_emplace(job_id, cancel).second;
  }
  if (!registered) {
    remove_folder();
    return fail(invalid_input("An upload with this job id is already running."));
  }

  const ProgressSink progress = make_progress_sink(std::move(app));
  const UploadInput input = build_upload_input(job_id, file, request);
  // The take-downs this job owes and holds; what it still holds at its end is let go then.
  StateTakeDownLedger ledger(*state);
  Result<UploadResult> result = [&]() -> Result<UploadResult> {
    const UploadOutcome outcome = KESTRUM_TRY(upload_with_fallback(state, ledger, input, progress, cancel));
    auto recorded = record_upload(*state, ledger, request, outcome);
    if (!recorded) return fail(take_down_unrecorded(*state, ledger, outcome, std::move(recorded).error()));
    return recorded;
  }();

  remove_folder();

  auto jobs = state->upload_jobs().lock();
  if (!jobs) return fail(std::move(jobs).error());
  (**jobs).erase(job_id);
  return result;
}

bool close_uploads(AppState& state, std::chrono::milliseconds bound) {
  const bool settled = state.upload_gate().close_and_wait(bound);
  state.job_folders().close([](const fs::path& folder) { remove_temporary_folder(folder); });
  return settled;
}

Result<void> cancel_upload(AppState& state, std::string_view job_id) {
  std::optional<CancellationSource> found;
  {
    auto jobs = KESTRUM_TRY(state.upload_jobs().lock());
    if (auto it = jobs->find(std::string(job_id)); it != jobs->end()) found = it->second;
  }
  if (found) found->request_stop();
  return {};
}

}  // namespace kestrum
