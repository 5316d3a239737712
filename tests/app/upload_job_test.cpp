// Whole upload jobs: real drafts and SQLite file, both services as scripted servers on
// loopback TLS, the in-memory credential store, the events the page would receive.
#include "app/upload_job.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/job_fixture.h"
#include "core/error_catalogue.h"
#include "db/settings_store.h"

namespace kestrum::testing {
namespace {

const std::string kDraftText = "hello from a draft\n";
const std::string kTokenEntry = "gofile-fallback:gofile-guest-token-" + kContentId;

class UploadJobTest : public JobFixture {
 protected:
  UploadRequest request(std::string draft_id, std::uint64_t ttl = 86'400) {
    return UploadRequest{std::move(draft_id), "  My notes  ", "", ttl, false};
  }

  Result<UploadResult> run(const UploadRequest& upload) { return run_upload_job(events, state, upload); }

  std::future<Result<UploadResult>> start(UploadRequest upload) {
    return std::async(std::launch::async, [this, upload = std::move(upload)] { return run(upload); });
  }

  // The job id the page learns from the first progress event.
  std::string job_id() {
    EXPECT_TRUE(events->wait_for_events(1, 20s));
    auto recorded = events->events();
    return recorded.empty() ? std::string() : recorded.front().payload["jobId"].get<std::string>();
  }

  bool registry_empty() {
    auto jobs = state->upload_jobs().lock();
    return jobs && (*jobs)->empty();
  }
};

TEST_F(UploadJobTest, PrimaryUploadIsRecordedAndItsTemporaryFolderRemoved) {
  store_identity();
  const auto id = text_draft(kDraftText);
  primary.enqueue(ombrail_create_reply(kDraftText.size()));
  primary.enqueue({.status = 200, .body = ""});
  primary.enqueue(ombrail_view_reply());

  auto result = run(request(id, 60));
  ASSERT_TRUE(result) << result.error().debug_string();
  EXPECT_EQ(upload_result_to_json(*result).dump(),
            R"({"historyId":")" + result->history_id +
                R"(","service":"ombrail","fallbackUsed":false,"remoteId":"AbC123_-xyZ78901","shareUrl":")" +
                ombrail_share_url() + R"(","expiresAt":"2026-12-18T09:00:00.5+00:00"})");
  // ttl 60 reaches the service as an hour.
  ASSERT_GE(primary.requests().size(), 1u);
  EXPECT_NE(primary.requests()[0].body.find(R"("expiresInSeconds":3600)"), std::string::npos);

  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, result->history_id);
  EXPECT_EQ(rows[0].title, "My notes");
  EXPECT_EQ(rows[0].service, UploadService::kOmbrail);
  EXPECT_EQ(rows[0].credential_scope, std::nullopt);
  EXPECT_EQ(rows[0].object_key, std::nullopt);
  EXPECT_EQ(rows[0].expires_at, "2026-12-18T09:00:00.5+00:00");
  EXPECT_EQ(rows[0].created_at, "2026-12-17T00:00:00+00:00");
  EXPECT_TRUE(drafts_folder().empty());
  EXPECT_TRUE(registry_empty());
  EXPECT_TRUE(gofile.requests().empty());
}

TEST_F(UploadJobTest, FallbackToGoFileStoresTheGuestTokenAndTheRow) {
  store_identity();
  const auto id = text_draft(kDraftText);
  primary.enqueue({.status = 503, .body = "{}"});
  gofile.enqueue(gofile_upload_reply());

  auto result = run(request(id));
  ASSERT_TRUE(result) << result.error().debug_string();
  EXPECT_EQ(result->service, UploadService::kGoFile);
  EXPECT_TRUE(result->fallback_used);
  EXPECT_EQ(result->remote_id, kContentId);
  EXPECT_EQ(result->share_url, gofile_page());
  EXPECT_EQ(upload_result_to_json(*result)["expiresAt"], nullptr);
  EXPECT_EQ(store->entries().at(kTokenEntry), kGoFileToken);

  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].service, UploadService::kGoFile);
  EXPECT_EQ(rows[0].credential_scope, "gofile-fallback");
  EXPECT_EQ(rows[0].remote_id, kContentId);
  EXPECT_EQ(rows[0].object_key, kShareCode);
  EXPECT_EQ(rows[0].expires_at, std::nullopt);

  ASSERT_EQ(gofile.requests().size(), 1u);
  const auto sent = gofile.requests()[0];
  EXPECT_EQ(request_line(sent), "POST /uploadfile");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  ASSERT_EQ(sent.parts.size(), 1u);
  EXPECT_EQ(sent.parts[0].name, "file");
  EXPECT_EQ(sent.parts[0].content, kDraftText);

  EXPECT_EQ(event_messages(),
            (std::vector<std::string>{"Ombrail Drop indisponible · secours GoFile…", "Upload de secours vers GoFile…",
                                      "Lien de secours GoFile créé"}));
  for (const auto& event : events->events()) {
    EXPECT_EQ(event.name, "upload-progress");
    EXPECT_EQ(event.payload["stage"], "uploading");
    EXPECT_EQ(event.payload["totalBytes"], kDraftText.size());
  }
  EXPECT_TRUE(drafts_folder().empty());
  EXPECT_TRUE(registry_empty());
}

TEST_F(UploadJobTest, OnlyFiveCodesFallBackAndBothFailingIsOneCombinedError) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> primary_replies;
    std::string_view primary_code;
    bool falls_back;
  };
  const std::vector<Case> cases = {
      {"unavailable", {{.status = 503, .body = "{}"}}, errors::kOmbrailUnavailable, true},
      {"rate limited", {{.status = 429, .body = "{}"}}, errors::kOmbrailRateLimit, true},
      {"identity refused", {{.status = 403, .body = "{}"}}, errors::kOmbrailAuthUnavailable, true},
      {"storage refused",
       {ombrail_create_reply(kDraftText.size()), {.status = 500, .body = ""}},
       errors::kOmbrailStorageUnavailable,
       true},
      {"file rejected", {{.status = 413, .body = "{}"}}, errors::kOmbrailFileRejected, false},
      {"request rejected", {{.status = 400, .body = "{}"}}, errors::kOmbrailRequestRejected, false},
      {"invalid reply", {{.status = 201, .body = R"({"uploadId":7})"}}, errors::kOmbrailInvalidResponse, false},
  };
  store_identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t gofile_before = gofile.requests().size();
    for (const auto& reply : c.primary_replies) primary.enqueue(reply);
    if (c.falls_back) gofile.enqueue({.status = 429, .body = "{}"});
    const auto id = text_draft(kDraftText);

    auto result = run(request(id));
    ASSERT_FALSE(result);
    if (c.falls_back) {
      EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable);
      EXPECT_EQ(result.error().message(), "Ombrail Drop et le secours GoFile sont temporairement indisponibles.");
      EXPECT_TRUE(result.error().recoverable());
      EXPECT_TRUE(result.error().context().empty());
      const std::string cause = result.error().internal_cause().value_or("");
      EXPECT_TRUE(cause.starts_with("ombrail=" + std::string(c.primary_code) + ": ")) << cause;
      EXPECT_TRUE(cause.ends_with("; gofile=GOFILE_RATE_LIMIT: La limite GoFile est atteinte.")) << cause;
      EXPECT_EQ(gofile.requests().size(), gofile_before + 1);
    } else {
      EXPECT_EQ(result.error().code(), c.primary_code) << result.error().debug_string();
      EXPECT_EQ(gofile.requests().size(), gofile_before);
    }
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(drafts_folder().empty());
    EXPECT_TRUE(registry_empty());
  }
}

}  // namespace
}  // namespace kestrum::testing
