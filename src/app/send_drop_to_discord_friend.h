// Sends a whole prepared draft to one Discord friend: the friend is checked, the draft
// scanned, a short text sent inline or the drop uploaded, the message confirmed, and the
// attempt kept in the send history.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "upload/upload_records.h"

namespace kestrum {

// The argument "request" of send_drop_to_discord_friend; all four keys are required
// (a null note fails). The upload record is read by the same reader as start_upload's.
struct SendDropToDiscordRequest {
  std::string recipient_id;
  std::string note;
  bool user_confirmed = false;
  UploadRequest upload;
};

// An object (unknown keys skipped) or an array of exactly four values in key order;
// SERIALIZATION_ERROR naming "struct SendDropToDiscordRequest" otherwise.
Result<SendDropToDiscordRequest> send_drop_request_from_json(const Json& value);

// Runs the upload job for the request's upload record and waits for it.
using DropUploader = std::function<Result<UploadResult>(const UploadRequest&)>;

// Answers the SendDropToDiscordResult: {"sent","recipientId","recipientDisplayName",
// "messageId","upload","errorCode","errorMessage"}. Failures before the send are the
// command's AppError and record nothing; a failed send is recorded and answered with
// sent false. After the send the answer is what Discord did, even when its record cannot
// be written (that failure goes to standard error).
Result<OrderedJson> send_drop_to_discord_friend(AppState& state, const SendDropToDiscordRequest& request,
                                                const DropUploader& upload, const Clock& clock = system_clock());

// The command's body: the same, with the upload job of the application.
Result<OrderedJson> send_drop_to_discord_friend(AppHandle app, const std::shared_ptr<AppState>& state,
                                                const SendDropToDiscordRequest& request);

}  // namespace kestrum
