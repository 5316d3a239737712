#include "app/send_drop_to_discord_friend.h"

#include <gtest/gtest.h>

#include <future>

#include "core/unicode.h"
#include "db/discord_records.h"
#include "db/history.h"
#include "db/settings_store.h"
#include "discord/client.h"
#include "discord/discord_errors.h"
#include "discord/messages.h"
#include "files/draft_from_paths.h"
#include "files/draft_from_text.h"
#include "support/discord_client_fixture.h"
#include "support/temp_dir.h"
#include "upload/gofile/gofile_client.h"
#include "upload/upload_services.h"

namespace kestrum::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFriends =
    R"([{"user":{"id":"123","username":"ada","displayName":"Ada L.","avatarUrl":null,"isBot":false},)"
    R"("relationshipKind":"discord","presence":"online","isFavorite":false}])";
const std::string kCritical = "token glpat-abcdefghijklmnopqrstu";

class SendDropTest : public ::testing::Test {
 protected:
  void SetUp() override { build(20s); }

  void build(std::chrono::milliseconds confirmation_wait) {
    bridge.status = 3;
    bridge.friends = std::string(kFriends);
    AppState::Sources sources;
    sources.credential_store = [this] { return store; };
    sources.upload_services = [](std::shared_ptr<CredentialStore>) -> Result<std::shared_ptr<const UploadServices>> {
      return std::make_shared<const UploadServices>();
    };
    sources.discord_client =
        [this, confirmation_wait](
            AppHandle app, std::shared_ptr<CredentialStore> credentials) -> Result<std::shared_ptr<DiscordClient>> {
      DiscordClientOptions options;
      options.confirmation_wait = confirmation_wait;
      return KESTRUM_TRY(DiscordClient::create(bridge.api(), 42, "http://127.0.0.1/callback", std::move(app),
                                               std::move(credentials), std::move(options)));
    };
    state.reset();
    auto made = AppState::create(dir / "data/kestrum.sqlite3", dir / "drafts", sink, std::move(sources));
    ASSERT_TRUE(made) << made.error().debug_string();
    state = std::move(*made);
  }

  void settings(bool scanner_enabled) {
    AppSettings s = default_settings();
    s.scanner_enabled = scanner_enabled;
    ASSERT_TRUE(store_settings(*state->database().lock().value(), s));
  }

  std::string text_draft(std::string text) {
    auto drafts = state->drafts().lock().value();
    return draft_from_text(*drafts, std::move(text), std::nullopt).value().id;
  }

  SendDropToDiscordRequest request(std::string draft_id, std::string title = "notes", std::string note = "") {
    return {"123", std::move(note), true, UploadRequest{std::move(draft_id), std::move(title), "", 3600, false}};
  }

  // An upload job that succeeds and records its history row, counting its runs.
  DropUploader uploader() {
    return [this](const UploadRequest&) -> Result<UploadResult> {
      ++uploads;
      if (during_upload) during_upload();
      if (upload_failure) return fail(*upload_failure);
      HistoryEntry entry{"h" + std::to_string(uploads),
                         "t",
                         UploadService::kGoFile,
                         {},
                         {},
                         "r1",
                         {},
                         1,
                         "text/plain",
                         "2026-01-01T00:00:00+00:00",
                         {},
                         {},
                         "available"};
      KESTRUM_TRY(insert_history_entry(*state->database().lock().value(), entry));
      return UploadResult{entry.id, UploadService::kGoFile, true, "r1", upload_link, upload_expiry};
    };
  }

  // Runs the command; when `confirm` is set, answers its message with that event.
  Result<OrderedJson> run(const SendDropToDiscordRequest& req,
                          std::optional<std::string> confirm = R"(,"messageId":"900")") {
    const std::size_t sends_before = bridge.sends().size();
    auto future = std::async(std::launch::async, [&] { return send_drop_to_discord_friend(*state, req, uploader()); });
    if (confirm) {
      if (bridge.wait_for_sends(sends_before + 1, 10s)) {
        bridge.fire(4, R"({"requestId":")" + bridge.sends().back().request_id + "\"" + *confirm + "}");
      }
    }
    if (future.wait_for(30s) != std::future_status::ready) std::abort();
    return future.get();
  }

  std::vector<DiscordSendRecord> rows() { return list_discord_sends(*state->database().lock().value()).value(); }

  TempDir dir;
  ScriptedBridge bridge;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<AppState> state;
  int uploads = 0;
  std::function<void()> during_upload;
  std::optional<AppError> upload_failure;
  // What the upload answers.
  std::string upload_link = "https://gofile.io/d/abc";
  std::optional<std::string> upload_expiry;
};

TEST_F(SendDropTest, ShortTextGoesInlineAndLongerTextIsUploaded) {
  auto inline_answer = run(request(text_draft(std::string(1600, 'a'))));
  ASSERT_TRUE(inline_answer) << inline_answer.error().debug_string();
  EXPECT_EQ(write_json(*inline_answer).value(),
            R"({"sent":true,"recipientId":"123","recipientDisplayName":"Ada L.","messageId":"900","upload":null,)"
            R"("errorCode":null,"errorMessage":null})");
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(bridge.sends().back().message,
            "Shared `notes` via Kestrum\n\n```text\n" + std::string(1600, 'a') + "\n```");
  auto row = rows().at(0);
  EXPECT_EQ(row.content_kind, "text");
  EXPECT_EQ(row.status, "sent");
  EXPECT_EQ(row.message_id, "900");
  EXPECT_EQ(row.scan_status, "clear");
  EXPECT_FALSE(row.upload_history_id || row.upload_service || row.remote_id || row.error_code);
  EXPECT_TRUE(sink->events().empty() || sink->events().back().name != "upload-progress");

  auto uploaded = run(request(text_draft(std::string(1601, 'a'))));
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ((*uploaded)["upload"]["historyId"], "h1");
  EXPECT_EQ(bridge.sends().back().message, "Shared `notes` via Kestrum\n1601 bytes\nhttps://gofile.io/d/abc");
  auto newest = rows().at(0);
  EXPECT_EQ(newest.upload_history_id, "h1");
  EXPECT_EQ(newest.upload_service, "gofile");
  EXPECT_EQ(newest.remote_id, "r1");
}

TEST_F(SendDropTest, RefusalsBeforeTheSendRecordNothing) {
  const std::string draft = text_draft("hello");
  struct Case {
    std::string name;
    SendDropToDiscordRequest req;
    std::string_view code;
  };
  auto unconfirmed = request(draft);
  unconfirmed.user_confirmed = false;
  unconfirmed.recipient_id = "bad";
  auto zero_padded = request(draft);
  zero_padded.recipient_id = "0123";
  auto bad_id = request(draft);
  bad_id.recipient_id = "12x";
  const std::vector<Case> cases = {
      {"not confirmed", unconfirmed, errors::kDiscordConfirmationRequired},
      {"invalid id", bad_id, errors::kDiscordInvalidInput},
      {"id text differs", zero_padded, errors::kDiscordRecipientNotFound},
      {"no such draft", request("nope"), errors::kDraftNotFound},
      // The link message could never fit: refused before anything is uploaded.
      {"title too long", request(text_draft(std::string(1601, 'a')), std::string(2100, 't')),
       errors::kDiscordMessageTooLong},
  };
  for (const auto& c : cases) {
    auto answer = run(c.req, std::nullopt);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().code(), c.code) << c.name;
  }
  bridge.friends = "[]";  // not connected: nobody is a friend
  EXPECT_EQ(run(request("nope"), std::nullopt).error().code(), errors::kDiscordRecipientNotFound);
  EXPECT_EQ(uploads, 0);
  EXPECT_TRUE(bridge.sends().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(SendDropTest, FailedUploadAndOversizedTextEndTheCommandUnrecorded) {
  upload_failure = AppError("UPLOAD_SERVICES_UNAVAILABLE", "Aucun service d'upload n'est disponible.");
  auto failed_upload = run(request(text_draft(std::string(1601, 'a'))), std::nullopt);
  ASSERT_FALSE(failed_upload);
  EXPECT_EQ(failed_upload.error().code(), "UPLOAD_SERVICES_UNAVAILABLE");
  EXPECT_EQ(failed_upload.error().message(), "Aucun service d'upload n'est disponible.");
  EXPECT_EQ(uploads, 1);

  // One text file past the reading limit: neither inline nor uploaded.
  const auto big = dir.write("in/big.txt", std::string(10 * 1024 * 1024 + 1, 'a'));
  std::string draft;
  {
    auto drafts = state->drafts().lock().value();
    draft = draft_from_paths(*drafts, {big.string()}).value().id;
  }
  auto too_big = run(request(draft), std::nullopt);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().code(), "TEXT_LIMIT");
  EXPECT_EQ(uploads, 1);
  EXPECT_TRUE(bridge.sends().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(SendDropTest, MessageDiscordTookIsAnsweredAsSentWhenItsRecordCannotBeWritten) {
  // The record's table is gone once the upload is made: the insert fails after the send.
  during_upload = [this] { ASSERT_TRUE(state->database().lock().value()->execute("DROP TABLE discord_sends")); };
  auto answer = run(request(text_draft(std::string(1601, 'a'))));
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_EQ(write_json(*answer).value(),
            R"({"sent":true,"recipientId":"123","recipientDisplayName":"Ada L.","messageId":"900",)"
            R"("upload":{"historyId":"h1","service":"gofile","fallbackUsed":true,"remoteId":"r1",)"
            R"("shareUrl":"https://gofile.io/d/abc","expiresAt":null},"errorCode":null,"errorMessage":null})");
  EXPECT_EQ(bridge.sends().size(), 1U);
}

TEST_F(SendDropTest, LinkMessageIsCheckedBeforeTheUploadAgainstTheLongestRealLink) {
  // 1,856 characters once sent with its real link: within the limit, so it is uploaded and sent.
  const std::string title(1800, 't');
  auto answer = run(request(text_draft(std::string(1601, 'a')), title));
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_EQ((*answer)["sent"], true);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(utf8_code_points(bridge.sends().back().message), 1856U);
}

// The check before the upload holds every link the GoFile reader accepts, a port and the
// longest share code included: a title one character too long for that link is refused
// before anything is uploaded, not after.
TEST_F(SendDropTest, LinkMessageReservationHoldsTheLongestLinkTheReaderAccepts) {
  const std::string page = "https://gofile.io:65535/d/" + std::string(128, 'c');
  auto accepted = parse_gofile_upload(OrderedJson{{"status", "ok"}, {"data", {{"downloadPage", page}}}}.dump());
  ASSERT_TRUE(accepted) << accepted.error().debug_string();
  upload_link = accepted->share_url;
  const std::string draft = text_draft(std::string(1601, 'a'));
  std::size_t longest_title = 0;  // the longest title whose message fits with that link
  while (compose_link_drop_message(std::string(longest_title + 1, 't'), 1601, upload_link, std::nullopt, "")) {
    ++longest_title;
  }
  ASSERT_GT(longest_title, 1000u);

  auto refused = run(request(draft, std::string(longest_title + 1, 't')), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kDiscordMessageTooLong);
  EXPECT_EQ(uploads, 0);
  EXPECT_TRUE(bridge.sends().empty());

  auto sent = run(request(draft, std::string(longest_title, 't')));
  ASSERT_TRUE(sent) << sent.error().debug_string();
  EXPECT_EQ((*sent)["sent"], true);
  EXPECT_EQ(uploads, 1);
}

// An expiry is the service's own text: one longer than any the reservation can foresee
// makes the message too long after the upload, and the answer says the upload was made.
TEST_F(SendDropTest, MessageTooLongAfterTheUploadSaysTheUploadWasMade) {
  upload_expiry = std::string(400, '9');
  auto refused = run(request(text_draft(std::string(1601, 'a')), std::string(1700, 't')), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kDiscordMessageTooLong);
  EXPECT_EQ(uploads, 1);
  ASSERT_TRUE(refused.error().context().contains("uploaded"));
  EXPECT_EQ(refused.error().context().at("uploaded"), true);
  EXPECT_EQ(refused.error().page_json()["context"], (nlohmann::ordered_json{{"uploaded", true}}));
  EXPECT_TRUE(rows().empty());
}

TEST_F(SendDropTest, InlineTextThatCannotFitWithItsNoteIsUploadedInstead) {
  auto answer = run(request(text_draft(std::string(1600, 'a')), std::string(300, 't'), std::string(400, 'n')));
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(rows().at(0).upload_history_id, "h1");
}

TEST_F(SendDropTest, ScanRulesAndStatus) {
  settings(true);
  auto refused = run(request(text_draft(kCritical)), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kSecretAckRequired);
  EXPECT_TRUE(rows().empty());

  auto acknowledged = request(text_draft(kCritical));
  acknowledged.upload.acknowledge_findings = true;
  ASSERT_TRUE(run(acknowledged));
  EXPECT_EQ(rows().at(0).scan_status, "acknowledged");

  settings(false);
  ASSERT_TRUE(run(request(text_draft(kCritical))));
  EXPECT_EQ(rows().at(0).scan_status, "acknowledged");
}

TEST_F(SendDropTest, SingleTextFileGoesInlineAsReadAndTwoFilesAreUploaded) {
  const auto one = dir.write("in/one.txt", "from the file");
  const auto two = dir.write("in/two.txt", "second");
  std::string single, pair;
  {
    auto drafts = state->drafts().lock().value();
    single = draft_from_paths(*drafts, {one.string()}).value().id;
    pair = draft_from_paths(*drafts, {one.string(), two.string()}).value().id;
  }
  ASSERT_TRUE(run(request(single, "  " + std::string(200, 'x') + "  ")));
  EXPECT_EQ(uploads, 0);
  EXPECT_NE(bridge.sends().back().message.find("\nfrom the file\n"), std::string::npos);
  EXPECT_EQ(rows().at(0).content_kind, "file");
  EXPECT_EQ(rows().at(0).display_name, std::string(180, 'x'));

  ASSERT_TRUE(run(request(pair)));
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(rows().at(0).content_kind, "multiple");
}

TEST_F(SendDropTest, DisconnectDuringTheUploadIsRecordedWithTheUpload) {
  during_upload = [this] {
    ASSERT_TRUE(state->discord_client()->disconnect());
    bridge.status = 1;
  };
  auto answer = run(request(text_draft(std::string(2000, 'a'))), std::nullopt);
  ASSERT_TRUE(answer) << answer.error().debug_string();
  EXPECT_EQ(write_json(*answer).value(),
            R"({"sent":false,"recipientId":"123","recipientDisplayName":"Ada L.","messageId":null,)"
            R"("upload":{"historyId":"h1","service":"gofile","fallbackUsed":true,"remoteId":"r1",)"
            R"("shareUrl":"https://gofile.io/d/abc","expiresAt":null},"errorCode":"DISCORD_NOT_CONNECTED",)"
            R"("errorMessage":"Connect Discord before selecting a friend or sending a message."})");
  auto row = rows().at(0);
  EXPECT_EQ(row.status, "uploaded-dm-failed");
  EXPECT_EQ(row.error_code, "DISCORD_NOT_CONNECTED");
  EXPECT_EQ(row.upload_history_id, "h1");
  EXPECT_EQ(row.message_id, std::nullopt);
}

TEST_F(SendDropTest, UnconfirmedInlineSendIsRecordedAsFailed) {
  build(50ms);
  auto answer = run(request(text_draft("hi")), std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["errorCode"], "DISCORD_SEND_TIMEOUT");
  EXPECT_EQ(rows().at(0).status, "failed");
  EXPECT_EQ(rows().at(0).error_code, "DISCORD_SEND_TIMEOUT");
  EXPECT_TRUE(state->discord_client()->pending_request_ids().empty());
}

}  // namespace
}  // namespace kestrum::testing

namespace kestrum::testing {
namespace {

TEST(SendDropRequestTest, ReaderNeedsEveryKeyAndANonNullNote) {
  const Json upload =
      Json::parse(R"({"draftId":"d","title":"t","description":"","ttlSeconds":3600,"acknowledgeFindings":false})");
  auto read = send_drop_request_from_json(
      Json{{"recipientId", "1"}, {"note", ""}, {"userConfirmed", true}, {"upload", upload}, {"x", 1}});
  ASSERT_TRUE(read) << read.error().debug_string();
  EXPECT_EQ(read->upload.draft_id, "d");
  EXPECT_TRUE(send_drop_request_from_json(Json::array({"1", "n", false, upload})));

  const std::vector<Json> refused = {
      Json{{"recipientId", "1"}, {"note", nullptr}, {"userConfirmed", true}, {"upload", upload}},
      Json{{"recipientId", "1"}, {"note", ""}, {"upload", upload}},
      Json{{"recipientId", "1"}, {"note", ""}, {"userConfirmed", true}, {"upload", Json::object()}},
      Json::array({"1", "n", false}),
  };
  for (const auto& value : refused) {
    auto failed = send_drop_request_from_json(value);
    ASSERT_FALSE(failed) << value.dump();
    EXPECT_EQ(failed.error().code(), errors::kSerializationError);
  }
  EXPECT_NE(send_drop_request_from_json(Json::array({"1"}))
                .error()
                .internal_cause()
                ->find("struct SendDropToDiscordRequest with 4 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrum::testing
