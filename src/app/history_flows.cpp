/*
 * Renews the share link of a past upload or deletes its remote copy. Both operations look the
 * entry up by id, branch on the service that holds it, and write to the history row last. A
 * refused or failed service step returns before that write, so the row stays as it was.
 */
#include "app/history_flows.h"

#include <optional>
#include <string>
#include <utility>

#include "app/upload_job.h"
#include "core/error_catalogue.h"
#include "db/history.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/ombrail_client.h"
#include "upload/upload_services.h"

namespace kestrum {
namespace {

// The lock ends with this function and the entry is returned by value, so callers can go on to the
// network without holding the database.
Result<HistoryEntry> find_entry(AppState& state, std::string_view history_id) {
  auto database = KESTRUM_TRY(state.database().lock());
  return find_history_entry(*database, history_id);
}

// The guest token is deleted last: if the request or its status check fails, the token is still
// stored and the deletion can be tried again.
Result<void> delete_gofile_copy(const GoFileClient& client, const HistoryEntry& entry) {
  const std::string name =
      gofile_guest_token_entry(entry.credential_scope.value_or(kGoFileClientLabel), entry.remote_id);
  const std::optional<std::string> token = KESTRUM_TRY(client.credentials().get(name));
  // The store answered but holds no such token; a store that fails has already returned its own
  // error above.
  if (!token) {
    return fail(AppError(errors::kGoFileGuestTokenMissing, std::string(errors::kGoFileGuestTokenMissingMessage)));
  }
  const GoFileReply reply = KESTRUM_TRY(client.transport().remove(entry.remote_id, *token));
  KESTRUM_TRY(check_gofile_status(reply, true));
  return client.credentials().delete_entry(name);
}

}  // namespace

Result<UploadResult> regenerate_link(AppState& state, std::string_view history_id, std::uint64_t ttl_seconds) {
  const HistoryEntry entry = KESTRUM_TRY(find_entry(state, history_id));
  if (entry.deleted_at) return fail(AppError(errors::kRemoteDeleted, std::string(errors::kRemoteDeletedMessage)));

  UploadResult result{
      .history_id = std::string(history_id),
      .service = entry.service,
      .fallback_used = false,
      .remote_id = entry.remote_id,
      .share_url = {},
      .expires_at = std::nullopt,
  };
  switch (entry.service) {
    case UploadService::kLegacy:
      return fail(AppError(errors::kLegacyUploadUnsupported, std::string(errors::kLegacyRenewUnsupportedMessage)));
    case UploadService::kOmbrail: {
      UploadView renewed = KESTRUM_TRY(renew_upload(*state.upload_services().primary, entry.remote_id, ttl_seconds));
      result.share_url = std::move(renewed.share_url);
      result.expires_at = std::move(renewed.expires_at);
      break;
    }
    // ttl_seconds plays no part here: with 3600, the drop service is asked for that lifetime,
    // while this branch leaves expires_at empty and passes that on to set_history_expiry.
    case UploadService::kGoFile:
      result.share_url = KESTRUM_TRY(gofile_share_link(*state.upload_services().fallback, entry.object_key));
      break;
  }

  auto database = KESTRUM_TRY(state.database().lock());
  KESTRUM_TRY(set_history_expiry(*database, history_id, result.expires_at));
  return result;
}

Result<void> delete_remote(AppState& state, std::string_view history_id) {
  const HistoryEntry entry = KESTRUM_TRY(find_entry(state, history_id));
  // Tested before the service, so a legacy entry already marked succeeds too instead of reaching
  // the refusal below.
  if (entry.deleted_at) return {};

  switch (entry.service) {
    case UploadService::kLegacy:
      return fail(AppError(errors::kLegacyUploadUnsupported, std::string(errors::kLegacyDeleteUnsupportedMessage)));
    case UploadService::kOmbrail:
      KESTRUM_TRY(delete_upload(*state.upload_services().primary, entry.remote_id));
      break;
    case UploadService::kGoFile:
      KESTRUM_TRY(delete_gofile_copy(*state.upload_services().fallback, entry));
      break;
  }

  // Marking the row before the service step succeeded would make a retry stop at the deleted_at
  // check while the copy still existed.
  auto database = KESTRUM_TRY(state.database().lock());
  return mark_history_deleted(*database, history_id, state.clock());
}

}  // namespace kestrum
