#include "app/send_drop_to_discord_friend.h"

#include <array>
#include <cstdio>

#include "app/upload_job.h"

#include "core/store_time.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "db/discord_records.h"
#include "db/settings_store.h"
#include "discord/client.h"
#include "discord/discord_errors.h"
#include "discord/discord_ids.h"
#include "discord/friends.h"
#include "discord/messages.h"
#include "scanner/draft_scan.h"
#include "scanner/redaction.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/reply_checks.h"

namespace kestrum {
namespace {

constexpr std::size_t kDisplayNameMaxChars = 180;
// As long as any expiry the services write ("2026-01-01T00:00:00.000000000+00:00").
constexpr std::string_view kExpiryPlaceholder = "0000-00-00T00:00:00.000000000+00:00";

// Whether the link message fits whatever link the upload returns: each service's links
// have one fixed form, checked here at its longest (GoFile's carries no expiry). The
// message is composed again with the real link after the upload.
Result<void> check_link_message_fits(const SendDropToDiscordRequest& request, std::uint64_t size) {
  KESTRUM_TRY(compose_link_drop_message(request.upload.title, size, longest_ombrail_share_url(),
                                        std::string(kExpiryPlaceholder), request.note));
  KESTRUM_TRY(compose_link_drop_message(request.upload.title, size, longest_gofile_share_url(), std::nullopt,
                                        request.note));
  return {};
}

// The message went (or failed) as Discord said; a send record that cannot be written must
// not turn that into a failure the user would retry, so it is reported here instead.
void report_unrecorded_send(const AppError& error) {
  std::fprintf(stderr, "kestrum: the Discord send could not be recorded: %s\n", error.debug_string().c_str());
}

// The draft as it will be sent: a single text file already read is scanned as that text,
// so what goes inline is exactly what was scanned.
PreparedDraft draft_to_scan(PreparedDraft draft, const std::optional<std::string>& text) {
  if (text && draft.sources.size() == 1) {
    if (const auto* file = std::get_if<FileSource>(&draft.sources.front())) {
      draft.sources.front() = TextSource{file->relative_path, *text};
    }
  }
  return draft;
}

OrderedJson result_json(bool sent, const SendDropToDiscordRequest& request, const DiscordFriend& friend_,
                        const std::optional<std::string>& message_id, const std::optional<UploadResult>& upload,
                        const AppError* error) {
  OrderedJson out = OrderedJson::object();
  out["sent"] = sent;
  out["recipientId"] = request.recipient_id;
  out["recipientDisplayName"] = friend_.user.display_name;
  out["messageId"] = optional_text_json(message_id);
  out["upload"] = upload ? upload_result_to_json(*upload) : OrderedJson(nullptr);
  out["errorCode"] = error ? OrderedJson(std::string(error->code())) : OrderedJson(nullptr);
  out["errorMessage"] = error ? OrderedJson(error->message()) : OrderedJson(nullptr);
  return out;
}

constexpr std::array<JsonField, 4> kRequestFields = {{{"recipientId"}, {"note"}, {"userConfirmed"}, {"upload"}}};

}  // namespace

Result<SendDropToDiscordRequest> send_drop_request_from_json(const Json& value) {
  auto f = KESTRUM_TRY(record_fields(value, "SendDropToDiscordRequest", kRequestFields, ArrayForm::kAllowed));
  SendDropToDiscordRequest out;
  out.recipient_id = KESTRUM_TRY(json_get<std::string>(*f[0], "recipientId"));
  out.note = KESTRUM_TRY(json_get<std::string>(*f[1], "note"));
  out.user_confirmed = KESTRUM_TRY(json_get<bool>(*f[2], "userConfirmed"));
  out.upload = KESTRUM_TRY(upload_request_from_json(*f[3]));
  return out;
}

Result<OrderedJson> send_drop_to_discord_friend(AppHandle app, const std::shared_ptr<AppState>& state,
                                                const SendDropToDiscordRequest& request) {
  return send_drop_to_discord_friend(*state, request,
                                     [&](const UploadRequest& upload) { return run_upload_job(app, state, upload); });
}

Result<OrderedJson> send_drop_to_discord_friend(AppState& state, const SendDropToDiscordRequest& request,
                                                const DropUploader& upload, const Clock& clock) {
  if (!request.user_confirmed) {
    return fail(discord_error(errors::kDiscordConfirmationRequired, errors::kDiscordConfirmationRequiredMessage));
  }
  KESTRUM_TRY(parse_discord_id(request.recipient_id));
  DiscordClient* client = state.discord_client().get();
  if (client == nullptr) {
    return fail(discord_error(errors::kDiscordSdkUnavailable, errors::kDiscordSdkUnavailableMessage, false));
  }

  auto friend_ = find_friend_by_id(KESTRUM_TRY(client->bridge_friends()), request.recipient_id);
  if (!friend_) {
    return fail(discord_error(errors::kDiscordRecipientNotFound, errors::kDiscordRecipientNotFoundMessage));
  }

  PreparedDraft draft;
  {
    auto drafts = KESTRUM_TRY(state.drafts().lock());
    draft = KESTRUM_TRY(find_draft(*drafts, request.upload.draft_id));
  }
  AppSettings settings;
  {
    auto database = KESTRUM_TRY(state.database().lock());
    settings = KESTRUM_TRY(load_settings(*database));
  }

  // Read once: the text scanned is the text sent inline.
  const std::optional<std::string> text = KESTRUM_TRY(read_text_drop_for_discord(draft));
  const ScanReport report = KESTRUM_TRY(scan_draft_content(draft_to_scan(draft, text), settings.scan_archives));
  if (settings.scanner_enabled) KESTRUM_TRY(require_acknowledgement(report, request.upload.acknowledge_findings));
  const std::string scan_status = report.findings.empty() ? "clear" : "acknowledged";

  std::optional<std::string> message;
  if (auto inline_text = inline_drop_text(text)) {
    // A short text that does not fit beside its note is uploaded instead.
    if (auto composed = compose_text_drop_message(request.upload.title, *inline_text, request.note)) {
      message = std::move(*composed);
    } else if (composed.error().code() != errors::kDiscordMessageTooLong) {
      return fail(std::move(composed).error());
    }
  }
  std::optional<UploadResult> uploaded;
  if (!message) {
    KESTRUM_TRY(check_link_message_fits(request, draft.draft.total_bytes));
    uploaded = KESTRUM_TRY(upload(request.upload));
    auto composed = compose_link_drop_message(request.upload.title, draft.draft.total_bytes, uploaded->share_url,
                                              uploaded->expires_at, request.note);
    // The upload is made and in the history: the answer says so, so that it is not retried
    // as if nothing had been shared.
    if (!composed) return fail(std::move(composed).error().with_context("uploaded", true));
    message = std::move(*composed);
  }

  auto sent = client->send_direct_message(request.recipient_id, *message);

  DiscordSendRecord record;
  record.id = new_uuid_v4();
  record.recipient_id = request.recipient_id;
  record.recipient_display_name = friend_->user.display_name;
  record.content_kind = std::string(draft_kind_text(draft.draft.kind));
  record.display_name =
      std::string(first_characters(trim_unicode_white_space(request.upload.title), kDisplayNameMaxChars));
  record.size = draft.draft.total_bytes;
  if (uploaded) {
    record.upload_history_id = uploaded->history_id;
    record.upload_service = std::string(upload_service_text(uploaded->service));
    record.remote_id = uploaded->remote_id;
  }
  record.status = sent ? "sent" : uploaded ? "uploaded-dm-failed" : "failed";
  if (sent) record.message_id = sent->message_id;
  if (!sent) record.error_code = std::string(sent.error().code());
  record.created_at = store_timestamp_now(clock);
  record.scan_status = scan_status;
  Result<void> recorded = [&]() -> Result<void> {
    auto database = KESTRUM_TRY(state.database().lock());
    return insert_discord_send(*database, record);
  }();
  if (!recorded) report_unrecorded_send(recorded.error());
  if (sent) return result_json(true, request, *friend_, sent->message_id, uploaded, nullptr);
  return result_json(false, request, *friend_, std::nullopt, uploaded, &sent.error());
}

}  // namespace kestrum
