// Renewal and deletion of history entries against the scripted services on loopback TLS.
#include "app/history_flows.h"

#include <gtest/gtest.h>

#include "app/job_fixture.h"
#include "core/error_catalogue.h"

namespace kestrum::testing {
namespace {

const std::string kTokenEntry = "gofile-fallback:gofile-guest-token-" + kContentId;

class HistoryFlowsTest : public JobFixture {
 protected:
  HistoryEntry insert(UploadService service, std::optional<std::string> deleted_at = std::nullopt) {
    HistoryEntry entry{
        .id = "0d4c6a84-3f0e-4a36-9a59-3d1f3c9f6e" + std::to_string(10 + next_++),
        .title = "notes",
        .service = service,
        .credential_scope =
            service == UploadService::kGoFile ? std::optional<std::string>("gofile-fallback") : std::nullopt,
        .legacy_service = service == UploadService::kLegacy ? std::optional<std::string>("old") : std::nullopt,
        .remote_id = service == UploadService::kGoFile ? kContentId : kUploadId,
        .object_key = service == UploadService::kGoFile ? std::optional<std::string>(kShareCode) : std::nullopt,
        .size = 12,
        .mime_type = "text/plain",
        .created_at = "2026-12-16T00:00:00+00:00",
        .expires_at =
            service == UploadService::kOmbrail ? std::optional<std::string>("2026-12-17T00:00:00+00:00") : std::nullopt,
        .deleted_at = deleted_at,
        .status = deleted_at ? "deleted" : "available",
    };
    auto database = state->database().lock();
    EXPECT_TRUE(insert_history_entry(**database, entry));
    return entry;
  }

  HistoryEntry row(const std::string& id) {
    auto database = state->database().lock();
    return *find_history_entry(**database, id);
  }

  int next_ = 0;
};

TEST_F(HistoryFlowsTest, RenewalByService) {
  store_identity();
  {  // GoFile: the page link rebuilt, nothing sent, no expiry whatever the ttl.
    const auto entry = insert(UploadService::kGoFile);
    auto result = regenerate_link(*state, entry.id, 60);
    ASSERT_TRUE(result) << result.error().debug_string();
    EXPECT_EQ(upload_result_to_json(*result).dump(),
              R"({"historyId":")" + entry.id + R"(","service":"gofile","fallbackUsed":false,"remoteId":")" +
                  kContentId + R"(","shareUrl":")" + gofile_page() + R"(","expiresAt":null})");
    EXPECT_TRUE(gofile.requests().empty());
    EXPECT_EQ(row(entry.id).expires_at, std::nullopt);
  }
  {  // Drop service: 10,000,000 s asks for a week; the expiry is stored exactly as returned.
    const auto entry = insert(UploadService::kOmbrail);
    primary.enqueue(ombrail_view_reply("2027-01-01T00:00:00.123Z"));
    auto result = regenerate_link(*state, entry.id, 10'000'000);
    ASSERT_TRUE(result) << result.error().debug_string();
    EXPECT_EQ(result->expires_at, "2027-01-01T00:00:00.123Z");
    EXPECT_FALSE(result->fallback_used);
    ASSERT_EQ(primary.requests().size(), 1u);
    EXPECT_NE(primary.requests()[0].body.find("604800"), std::string::npos) << primary.requests()[0].body;
    EXPECT_EQ(row(entry.id).expires_at, "2027-01-01T00:00:00.123Z");
  }
}

TEST_F(HistoryFlowsTest, RenewalRefusalsTouchNothing) {
  struct Case {
    const char* name;
    HistoryEntry entry;
    std::string_view code;
    std::string_view message;
  };
  auto no_code = insert(UploadService::kGoFile);
  {
    auto database = state->database().lock();
    ASSERT_TRUE((*database)->execute("UPDATE history SET object_key = NULL WHERE id = '" + no_code.id + "'"));
  }
  const std::vector<Case> cases = {
      {"deleted legacy entry", insert(UploadService::kLegacy, "2026-12-16T01:00:00+00:00"), errors::kRemoteDeleted,
       errors::kRemoteDeletedMessage},
      {"deleted drop-service entry", insert(UploadService::kOmbrail, "2026-12-16T01:00:00+00:00"),
       errors::kRemoteDeleted, errors::kRemoteDeletedMessage},
      {"legacy entry", insert(UploadService::kLegacy), errors::kLegacyUploadUnsupported,
       errors::kLegacyRenewUnsupportedMessage},
      {"GoFile entry without a share code", no_code, errors::kInvalidInput, errors::kGoFileShareCodeMissingMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryEntry before = row(c.entry.id);
    auto result = regenerate_link(*state, c.entry.id, 86'400);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(row(c.entry.id), before);
  }
  auto missing = regenerate_link(*state, "no-such-id", 86'400);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), errors::kHistoryNotFound);
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_TRUE(gofile.requests().empty());
}

TEST_F(HistoryFlowsTest, GoFileDeletionUsesTheStoredTokenThenForgetsIt) {
  const auto entry = insert(UploadService::kGoFile);
  store->put(kTokenEntry, kGoFileToken);
  gofile.enqueue({.status = 200, .body = R"({"status":"ok"})"});

  ASSERT_TRUE(delete_remote(*state, entry.id));
  ASSERT_EQ(gofile.requests().size(), 1u);
  const auto sent = gofile.requests()[0];
  EXPECT_EQ(request_line(sent), "DELETE /contents");
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + kGoFileToken);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, R"({"contentsId":")" + kContentId + R"("})");
  EXPECT_EQ(store->entries().count(kTokenEntry), 0u);
  const auto marked = row(entry.id);
  EXPECT_EQ(marked.status, "deleted");
  EXPECT_EQ(marked.deleted_at, "2026-12-17T00:00:00+00:00");

  // A second call succeeds without a request and keeps the first deletion time.
  clock.advance(1h);
  ASSERT_TRUE(delete_remote(*state, entry.id));
  EXPECT_EQ(gofile.requests().size(), 1u);
  EXPECT_EQ(row(entry.id).deleted_at, "2026-12-17T00:00:00+00:00");
}

TEST_F(HistoryFlowsTest, GoFileAnsweringNotFoundCountsAsDeleted) {
  const struct {
    const char* label;
    ScriptedReply reply;
  } cases[] = {
      {"404 with a body that is not JSON", {.status = 404, .body = "<html>gone</html>"}},
      {"200 with notfound", {.status = 200, .body = R"({"status":"notFound"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto entry = insert(UploadService::kGoFile);
    store->put(kTokenEntry, kGoFileToken);
    gofile.enqueue(c.reply);
    const auto deleted = delete_remote(*state, entry.id);
    ASSERT_TRUE(deleted) << deleted.error().debug_string();
    EXPECT_EQ(store->entries().count(kTokenEntry), 0u);
    EXPECT_EQ(row(entry.id).status, "deleted");
  }
}

TEST_F(HistoryFlowsTest, TokenThatCannotBeRemovedLeavesTheRowUnmarked) {
  const auto entry = insert(UploadService::kGoFile);
  store->put(kTokenEntry, kGoFileToken);
  store->fail(MemoryCredentialStore::Operation::kDelete, kTokenEntry);
  gofile.enqueue({.status = 200, .body = R"({"status":"ok"})"});
  const auto result = delete_remote(*state, entry.id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kCredentialStoreError);
  EXPECT_EQ(request_lines(gofile), (std::vector<std::string>{"DELETE /contents"}));  // the copy itself is gone
  const auto unmarked = row(entry.id);
  EXPECT_EQ(unmarked.deleted_at, std::nullopt);
  EXPECT_EQ(unmarked.status, "available");
}

TEST_F(HistoryFlowsTest, DeletionFailuresLeaveTokenAndRow) {
  {  // No token: nothing sent, nothing changed.
    const auto entry = insert(UploadService::kGoFile);
    auto result = delete_remote(*state, entry.id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kGoFileGuestTokenMissing);
    EXPECT_EQ(result.error().message(), errors::kGoFileGuestTokenMissingMessage);
    EXPECT_TRUE(gofile.requests().empty());
    EXPECT_EQ(row(entry.id).deleted_at, std::nullopt);
  }
  {  // GoFile refuses with 401: the token and the row stay.
    const auto entry = insert(UploadService::kGoFile);
    store->put(kTokenEntry, kGoFileToken);
    gofile.enqueue({.status = 401, .body = "{}"});
    auto result = delete_remote(*state, entry.id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kGoFileError);
    EXPECT_EQ(result.error().context().at("status"), 401);
    EXPECT_EQ(store->entries().count(kTokenEntry), 1u);
    EXPECT_EQ(row(entry.id).deleted_at, std::nullopt);
  }
  {  // A legacy entry cannot be deleted remotely.
    const auto entry = insert(UploadService::kLegacy);
    auto result = delete_remote(*state, entry.id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), errors::kLegacyDeleteUnsupportedMessage);
  }
  {  // The drop service answering 404 counts as deleted.
    store_identity();
    const auto entry = insert(UploadService::kOmbrail);
    primary.enqueue({.status = 404, .body = ""});
    ASSERT_TRUE(delete_remote(*state, entry.id));
    EXPECT_EQ(request_line(primary.requests().back()), "DELETE /v1/uploads/" + kUploadId);
    EXPECT_EQ(row(entry.id).status, "deleted");
  }
}

}  // namespace
}  // namespace kestrum::testing
