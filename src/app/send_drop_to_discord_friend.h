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

namespace kestrum {

// What the command needs of the page's request; the upload record itself goes to the
// uploader unchanged.
struct SendDropRequest {
  std::string recipient_id;
  std::string note;
  bool user_confirmed = false;
  std::string draft_id;  // of the upload record
  std::string title;     // of the upload record, as the page sent it
  bool acknowledge_findings = false;
};

// What the command needs of a finished upload, and its page form.
struct UploadedDrop {
  std::string history_id;
  std::string service;  // "ombrail", "gofile" or "legacy"
  std::string remote_id;
  std::string share_url;
  std::optional<std::string> expires_at;
  OrderedJson page_json;  // the UploadResult as the page receives it
};

// Runs the upload job for the request's upload record and waits for it.
using DropUploader = std::function<Result<UploadedDrop>()>;

// Characters kept free for the share link and its expiry when the link message is
// checked before the upload: an upload is never made for a message that cannot be sent.
inline constexpr std::size_t kReservedShareUrlChars = 256;

// Answers the SendDropToDiscordResult: {"sent","recipientId","recipientDisplayName",
// "messageId","upload","errorCode","errorMessage"}. Failures before the send are the
// command's AppError and record nothing; a failed send is recorded and answered with
// sent false.
Result<OrderedJson> send_drop_to_discord_friend(AppState& state, const SendDropRequest& request,
                                                const DropUploader& upload, const Clock& clock = system_clock());

}  // namespace kestrum
