// Whole upload jobs: real drafts and SQLite file, both services as scripted servers on
// loopback TLS, the in-memory credential store, the events the page would receive.
#include "app/upload_job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/job_fixture.h"
#include "app/take_downs.h"
#include "core/error_catalogue.h"
#include "core/file_system.h"
#include "db/settings_store.h"
#include "db/take_downs.h"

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

  // The take-downs the database still owes.
  std::vector<PendingTakeDown> owed(AppState& of) {
    auto database = of.database().lock();
    auto rows = list_pending_take_downs(**database);
    if (!rows) throw std::runtime_error(rows.error().debug_string());
    return *rows;
  }
  std::vector<PendingTakeDown> owed() { return owed(*state); }

  // The drop service stores the file and then fails its completion (OMBRAIL_UNAVAILABLE, a
  // code that falls back): the stored upload must be taken down.
  void enqueue_failed_completion(std::size_t size) {
    primary.enqueue(ombrail_create_reply(size));
    primary.enqueue({.status = 200, .body = ""});
    primary.enqueue({.status = 500, .body = "{}"});
  }

  std::size_t deletions_of_the_upload() {
    return static_cast<std::size_t>(std::ranges::count(request_lines(primary), "DELETE /v1/uploads/" + kUploadId));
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
  EXPECT_TRUE(owed().empty());  // owed during the completion, settled by the history row
}

TEST_F(UploadJobTest, HistoryTitleIsTrimmedAndCutWhileTheServiceGetsItWhole) {
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "é";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u00a0 \t", ""},                        // White_Space only
      {long_title, long_title.substr(0, 360)},  // 180 two-byte characters
  };
  store_identity();
  for (const auto& [title, stored] : cases) {
    primary.enqueue(ombrail_create_reply(kDraftText.size()));
    primary.enqueue({.status = 200, .body = ""});
    primary.enqueue(ombrail_view_reply());
    auto upload = request(text_draft(kDraftText));
    upload.title = title;
    auto result = run(upload);
    ASSERT_TRUE(result) << result.error().debug_string();
    for (const auto& row : history()) {
      if (row.id == result->history_id) {
        EXPECT_EQ(row.title, stored);
      }
    }
    const auto create = primary.requests().at(primary.requests().size() - 3);
    EXPECT_EQ((*parse_json_strict(create.body))["title"], upload.title);
  }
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

namespace kestrum::testing {
namespace {

const std::string kBigText(64 * 4096, 'x');

// Cancels at the three moments of each service's transfer. The page learns the job id
// from the first progress event, as it would.
TEST_F(UploadJobTest, CancelOutcomesDependOnWhereTheTransferIs) {
  store_identity();
  {  // During the primary PUT: cancelled, GoFile never asked.
    SCOPED_TRACE("primary body");
    primary.enqueue(ombrail_create_reply(kBigText.size()));
    primary.enqueue({.pause_per_piece = 1h});
    auto job = start(request(text_draft(kBigText)));
    const std::string id = job_id();
    ASSERT_TRUE(primary.wait_until([](const auto& r) { return r.size() >= 2 && r[1].body_bytes > 0; }, 20s));
    ASSERT_TRUE(cancel_upload(*state, id));
    ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
    auto result = job.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kUploadCancelled);
    EXPECT_TRUE(gofile.requests().empty());
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(drafts_folder().empty());
    EXPECT_TRUE(registry_empty());
    // The same id again, now finished, and one never issued: success without effect.
    EXPECT_TRUE(cancel_upload(*state, id));
    EXPECT_TRUE(cancel_upload(*state, "never-issued"));
  }
  primary.release_held_replies();
  {  // During the GoFile transfer: the page sees the combined failure, not UPLOAD_CANCELLED.
    // The file is far larger than the sockets on both sides can hold, so the body is still
    // being sent when the cancel comes (a body handed whole to the connection is waited for).
    SCOPED_TRACE("gofile body");
    primary.enqueue({.status = 503, .body = "{}"});
    gofile.enqueue({.pause_per_piece = 1h});
    gofile.record_bodies(false);
    const std::size_t before = gofile.requests().size();
    auto job = start(request(file_draft(dir.write("own/big.bin", std::string(32 * 1024 * 1024, 'x')))));
    ASSERT_TRUE(gofile.wait_until([&](const auto& r) { return r.size() > before && r.back().body_bytes > 0; }, 20s));
    ASSERT_TRUE(cancel_upload(*state, events->events().back().payload["jobId"].get<std::string>()));
    ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
    auto result = job.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable);
    EXPECT_TRUE(
        result.error().internal_cause().value_or("").ends_with("; gofile=UPLOAD_CANCELLED: L’upload a été annulé."))
        << result.error().debug_string();
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(drafts_folder().empty());
    EXPECT_TRUE(registry_empty());
  }
}

TEST_F(UploadJobTest, CancelAfterTheGoFileReplyHeadersIsNotObserved) {
  store_identity();
  // The bytes that came name the content: it is taken down, and GoFile says done.
  gofile.set_default_reply({.status = 200, .body = R"({"status":"ok"})"});
  // The reply's headers go out and its body is then cut short: had the cancel been seen,
  // the GoFile part of the failure would be UPLOAD_CANCELLED; it is the unreadable reply.
  for (const auto margin : {300ms, 1'000ms, 4'000ms}) {
    primary.enqueue({.status = 503, .body = "{}"});
    ScriptedReply cut = gofile_upload_reply();
    cut.declared_length = cut.body.size() + 100;
    gofile.enqueue(cut);
    const std::size_t before = gofile.requests().size();
    const std::size_t events_before = events->events().size();
    auto job = start(request(text_draft(kDraftText)));
    ASSERT_TRUE(gofile.wait_until([&](const auto& r) { return r.size() > before && r.back().reply_started; }, 20s));
    std::this_thread::sleep_for(margin);  // the client reads the headers meanwhile
    ASSERT_TRUE(cancel_upload(*state, events->events().at(events_before).payload["jobId"].get<std::string>()));
    gofile.release_held_replies();
    ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
    auto result = job.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable);
    const std::string cause = result.error().internal_cause().value_or("");
    if (cause.find("UPLOAD_CANCELLED") != std::string::npos) continue;  // the headers were not read in time
    EXPECT_TRUE(cause.ends_with("gofile=UPLOAD_SERVICE_ERROR: La réponse GoFile ne peut pas être lue.")) << cause;
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(drafts_folder().empty());
    return;
  }
  ADD_FAILURE() << "the job never read the reply headers in time, whatever the margin";
}

// Once GoFile has the whole file it may have made it public, and only its answer names the
// content. A Cancel, or a quit, that comes while the job waits for that answer does not
// drop it: the answer is recorded, and no copy is left that the history does not name.
TEST_F(UploadJobTest, AGoFileUploadSentWholeIsRecordedWhateverACancelOrAQuitSays) {
  store_identity();
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "cancel");
    state = make_state(kRequestTimeout);
    primary.enqueue({.status = 503, .body = "{}"});
    ScriptedReply answer = gofile_upload_reply();
    answer.answer_on_release = true;
    gofile.enqueue(answer);
    const std::size_t before = gofile.requests().size();
    const std::size_t events_before = events->events().size();
    auto job = start(request(text_draft(kBigText)));
    ASSERT_TRUE(gofile.wait_until([&](const auto& r) { return r.size() > before && r.back().body_complete; }, 20s));
    if (quit) {
      EXPECT_FALSE(close_uploads(*state, 50ms));  // the job still waits for GoFile's answer
      EXPECT_TRUE(drafts_folder().empty());       // its archive is gone all the same
    } else {
      ASSERT_TRUE(cancel_upload(*state, events->events().at(events_before).payload["jobId"].get<std::string>()));
    }
    gofile.release_held_replies();
    ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
    auto result = job.get();
    ASSERT_TRUE(result) << result.error().debug_string();
    EXPECT_EQ(result->service, UploadService::kGoFile);
    EXPECT_EQ(result->remote_id, kContentId);
    EXPECT_EQ(result->share_url, gofile_page());
    const auto rows = history();
    const auto row = std::ranges::find(rows, result->history_id, &HistoryEntry::id);
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->remote_id, kContentId);
    EXPECT_EQ(row->object_key, std::optional<std::string>(kShareCode));
    EXPECT_EQ(store->entries().at(kTokenEntry), kGoFileToken);
    EXPECT_TRUE(owed().empty());
    std::vector<std::string> lines = request_lines(gofile);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, std::vector<std::string>{"POST /uploadfile"});  // nothing taken down
    EXPECT_TRUE(drafts_folder().empty());
    EXPECT_TRUE(registry_empty());
  }
}

TEST_F(UploadJobTest, AGuestTokenThatCannotBeStoredTakesTheNewContentDownAgain) {
  store_identity();
  store->fail(MemoryCredentialStore::Operation::kSet, kTokenEntry);
  primary.enqueue({.status = 503, .body = "{}"});
  gofile.enqueue(gofile_upload_reply());
  gofile.enqueue({.status = 200, .body = R"({"status":"ok"})"});

  auto result = run(request(text_draft(kDraftText)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable);
  EXPECT_TRUE(result.error().internal_cause().value_or("").find("gofile=CREDENTIAL_STORE_ERROR") != std::string::npos);
  EXPECT_EQ(request_lines(gofile), (std::vector<std::string>{"POST /uploadfile", "DELETE /contents"}));
  const auto removal = gofile.requests().back();
  EXPECT_EQ(removal.header("Authorization"), "Bearer " + kGoFileToken);
  EXPECT_EQ(removal.body, R"({"contentsId":")" + kContentId + R"("})");
  EXPECT_TRUE(store->entries().count(kTokenEntry) == 0);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(drafts_folder().empty());
}

TEST_F(UploadJobTest, UsersOwnFileIsNeverRemovedAndScannerRulesApply) {
  store_identity();
  const auto own = dir.write("own/config.env", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n");
  const auto id = file_draft(own);

  auto refused = run(request(id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kSecretAckRequired);
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_TRUE(registry_empty());

  primary.enqueue({.status = 503, .body = "{}"});
  gofile.enqueue(gofile_upload_reply(false));
  auto acknowledged = request(id);
  acknowledged.acknowledge_findings = true;
  auto result = run(acknowledged);
  ASSERT_TRUE(result) << result.error().debug_string();
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_TRUE(store->entries().count(kTokenEntry) == 0);  // no guest token, nothing stored
  EXPECT_EQ(history().size(), 1u);
}

// A paste past the text file scan limit is scanned whole: a key of high severity in its
// first line stops the upload until the user acknowledges it, before anything is sent.
TEST_F(UploadJobTest, ALargePasteWithAKeyNeedsAnAcknowledgement) {
  store_identity();
  std::string log = "deploy AKIAIOSFODNN7EXAMPLE\n";
  while (log.size() < 19'000'000) log += "2024-05-01T12:00:00Z INFO request served in 12 ms from cache\n";
  const auto id = text_draft(std::move(log));

  auto refused = run(request(id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kSecretAckRequired);
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_TRUE(gofile.requests().empty());
  EXPECT_TRUE(registry_empty());
  EXPECT_TRUE(history().empty());
}

// A window knows its own job by the id it gave: the events carry it, Cancel reaches it, and
// a second job cannot take it over while the first runs.
TEST_F(UploadJobTest, TheJobIdThePageGaveNamesTheJobAndIsNotTakenTwice) {
  store_identity();
  primary.enqueue(ombrail_create_reply(kBigText.size()));
  primary.enqueue({.pause_per_piece = 1h});
  const std::string page_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  UploadRequest first = request(text_draft(kBigText));
  first.job_id = page_id;
  auto job = start(first);
  EXPECT_EQ(job_id(), page_id);
  ASSERT_TRUE(primary.wait_until([](const auto& r) { return r.size() >= 2 && r[1].body_bytes > 0; }, 20s));

  UploadRequest second = request(text_draft(kDraftText));
  second.job_id = page_id;
  auto refused = run(second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kInvalidInput);
  EXPECT_EQ(refused.error().message(), "An upload with this job id is already running.");
  EXPECT_EQ(primary.requests().size(), 2u);  // the second never reached a service

  ASSERT_TRUE(cancel_upload(*state, page_id));
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kUploadCancelled);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(drafts_folder().empty());  // the refused job's packed file went too
  EXPECT_TRUE(registry_empty());
}

TEST_F(UploadJobTest, HistoryAnswersWhileAnUploadIsStalled) {
  store_identity();
  primary.enqueue(ombrail_create_reply(kBigText.size()));
  primary.enqueue({.pause_per_piece = 1h});
  auto job = start(request(text_draft(kBigText)));
  const std::string id = job_id();
  ASSERT_TRUE(primary.wait_until([](const auto& r) { return r.size() >= 2 && r[1].body_bytes > 0; }, 20s));
  // No lock is held across the transfer: the database answers at once.
  auto listing = std::async(std::launch::async, [this] { return history(); });
  EXPECT_EQ(listing.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(cancel_upload(*state, id));
  EXPECT_EQ(job.wait_for(20s), std::future_status::ready);
}

// A quit closes the jobs' gate: the job stalled in the primary PUT is cancelled and has
// removed its temporary folder by the time the wait returns, well inside its bound; a job
// that starts afterwards is refused before it packs or sends anything.
TEST_F(UploadJobTest, AQuitCancelsRunningJobsAndWaitsForTheirCleanUp) {
  store_identity();
  primary.enqueue(ombrail_create_reply(kBigText.size()));
  primary.enqueue({.pause_per_piece = 1h});
  auto job = start(request(text_draft(kBigText)));
  ASSERT_FALSE(job_id().empty());
  ASSERT_TRUE(primary.wait_until([](const auto& r) { return r.size() >= 2 && r[1].body_bytes > 0; }, 20s));
  ASSERT_FALSE(drafts_folder().empty());  // the packed file's folder

  const auto start_of_quit = std::chrono::steady_clock::now();
  EXPECT_TRUE(state->upload_gate().close_and_wait(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start_of_quit, 5s);
  EXPECT_TRUE(drafts_folder().empty());
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(registry_empty());
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kUploadCancelled);

  const std::size_t requests = primary.requests().size();
  auto late = run(request(text_draft()));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code(), errors::kUploadCancelled);
  EXPECT_EQ(primary.requests().size(), requests);
  EXPECT_TRUE(gofile.requests().empty());
  EXPECT_TRUE(drafts_folder().empty());
  primary.release_held_replies();
}

// The file system with the reads of one file (by name) held until released: a pack that
// stops half-way, as a long one runs on past the quit's bound.
class HeldReads : public FileSystem {
 public:
  explicit HeldReads(std::string name) : name_(std::move(name)) {}

  int open(const std::filesystem::path& path, int flags, mode_t mode) override {
    return note(FileSystem::open(path, flags, mode), path.filename().string());
  }
  int openat(int folder, const char* name, int flags, mode_t mode) override {
    return note(FileSystem::openat(folder, name, flags, mode), std::filesystem::path(name).filename().string());
  }
  int close(int fd) override {
    {
      std::lock_guard lock(mutex_);
      held_.erase(fd);
    }
    return FileSystem::close(fd);
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    {
      std::unique_lock lock(mutex_);
      if (held_.contains(fd)) {
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
    }
    return FileSystem::pread(fd, buffer, size, offset);
  }

  bool wait_until_reached(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  int note(int fd, const std::string& name) {
    if (fd >= 0 && name == name_) {
      std::lock_guard lock(mutex_);
      held_.insert(fd);
    }
    return fd;
  }

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> held_;
  bool reached_ = false;
  bool released_ = false;
};

// A quit whose bound runs out while a pack is still writing removes the pack's folder all
// the same: the program may end before the pack does, and no archive may outlive it.
TEST_F(UploadJobTest, AQuitPastItsBoundRemovesTheFolderOfAPackStillRunning) {
  AppSettings settings = default_settings();
  settings.scanner_enabled = false;  // straight to the pack
  ASSERT_TRUE(store_settings(*state->database().lock().value(), settings));
  dir.write("share/a.txt", "first file\n");
  dir.write("share/slow.txt", "the file the pack waits on\n");
  const std::string id = file_draft(dir / "share");
  HeldReads held("slow.txt");
  ScopedFileSystem held_in_place(held);
  auto job = start(request(id));
  ASSERT_TRUE(held.wait_until_reached(20s));
  ASSERT_EQ(drafts_folder().size(), 1u);  // the archive being written

  EXPECT_FALSE(close_uploads(*state, 0ms));  // the job still packs
  EXPECT_TRUE(drafts_folder().empty());

  held.release();
  ASSERT_EQ(job.wait_for(20s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kUploadCancelled);
  EXPECT_TRUE(drafts_folder().empty());
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_TRUE(gofile.requests().empty());
  EXPECT_TRUE(registry_empty());
}

}  // namespace
}  // namespace kestrum::testing

namespace kestrum::testing {
namespace {

// A stall, a reply cut short after its headers and a 5xx, before, during and after each
// service's body, with a short request time-out. Every row checks the answer, the history,
// the credential entries and the drafts folder.
class UploadFaultTest : public UploadJobTest {
 protected:
  void SetUp() override { state = make_state(2s); }
};

TEST_F(UploadFaultTest, EveryFaultLeavesAKnownState) {
  const std::string text(3 * 4096 + 5, 't');
  ScriptedReply cut_view = ombrail_view_reply();
  cut_view.declared_length = cut_view.body.size() + 50;
  ScriptedReply cut_gofile = gofile_upload_reply();
  cut_gofile.declared_length = cut_gofile.body.size() + 50;

  struct Row {
    const char* name;
    std::vector<ScriptedReply> primary_replies;
    std::vector<ScriptedReply> gofile_replies;
    bool succeeds_on_gofile;  // otherwise UPLOAD_SERVICES_UNAVAILABLE
  };
  const std::vector<Row> rows = {
      // Primary service: each fault falls back, and GoFile takes the file.
      {"primary stalls before its body", {{.stall = true}}, {gofile_upload_reply()}, true},
      {"primary stalls during its body",
       {ombrail_create_reply(text.size()), {.pause_per_piece = 1h}},
       {gofile_upload_reply()},
       true},
      {"primary storage 5xx",
       {ombrail_create_reply(text.size()), {.status = 502, .body = ""}},
       {gofile_upload_reply()},
       true},
      // The completion may have been carried out: the upload is taken down before GoFile.
      {"primary cut after the completion headers",
       {ombrail_create_reply(text.size()), {.status = 200, .body = ""}, cut_view, {.status = 204}},
       {gofile_upload_reply()},
       true},
      // GoFile after a primary 503: each fault ends the job with the combined failure.
      {"gofile stalls before its reply", {{.status = 503, .body = "{}"}}, {{.stall = true}}, false},
      {"gofile stalls during its body", {{.status = 503, .body = "{}"}}, {{.pause_per_piece = 1h}}, false},
      {"gofile 5xx", {{.status = 503, .body = "{}"}}, {{.status = 500, .body = "{}"}}, false},
      // GoFile holds the file, and the bytes that came name it and its token: taken down.
      {"gofile cut after its JSON",
       {{.status = 503, .body = "{}"}},
       {cut_gofile, {.status = 200, .body = R"({"status":"ok"})"}},
       false},
  };
  store_identity();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& reply : row.primary_replies) primary.enqueue(reply);
    for (const auto& reply : row.gofile_replies) gofile.enqueue(reply);
    auto job = start(request(text_draft(text)));
    const auto held = [](const ScriptedReply& reply) { return reply.declared_length.has_value(); };
    if (std::ranges::any_of(row.primary_replies, held)) {
      ASSERT_TRUE(primary.wait_until([](const auto& r) { return !r.empty() && r.back().reply_started; }, 20s))
          << ::testing::PrintToString(request_lines(primary));
      primary.release_held_replies();
    }
    if (std::ranges::any_of(row.gofile_replies, held)) {
      ASSERT_TRUE(gofile.wait_until([](const auto& r) { return !r.empty() && r.back().reply_started; }, 20s));
      gofile.release_held_replies();
    }
    ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
    auto result = job.get();
    const auto entries = store->entries();
    if (row.succeeds_on_gofile) {
      ASSERT_TRUE(result) << result.error().debug_string();
      EXPECT_EQ(result->service, UploadService::kGoFile);
      EXPECT_EQ(history().size(), 1u);
      EXPECT_EQ(entries.count(kTokenEntry), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable) << result.error().debug_string();
      EXPECT_TRUE(history().empty());
      EXPECT_EQ(entries.count(kTokenEntry), 0u);
    }
    EXPECT_TRUE(drafts_folder().empty());
    EXPECT_TRUE(registry_empty());
    // Back to a clean slate for the next row (the device identity stays).
    if (row.succeeds_on_gofile) {
      auto database = state->database().lock();
      ASSERT_TRUE((*database)->execute("DELETE FROM history"));
      ASSERT_TRUE(store->delete_entry(kTokenEntry));
    }
  }
}

}  // namespace
}  // namespace kestrum::testing

namespace kestrum::testing {
namespace {

// Cancels the job as soon as it announces its switch to GoFile, between the fallback
// decision and the GoFile call.
class CancelOnFallbackSink final : public EventSink {
 public:
  explicit CancelOnFallbackSink(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  void emit(std::string_view, const OrderedJson& payload) noexcept override {
    if (payload["message"] == kGoFileFallbackMessage) (void)cancel_upload(*state_, payload["jobId"].get<std::string>());
  }

 private:
  std::shared_ptr<AppState> state_;
};

TEST_F(UploadJobTest, CancelledJobNeverFallsBack) {
  store_identity();
  {  // Cancelled while the completion runs, which then fails in transport: no GoFile.
    SCOPED_TRACE("cancel during the completion");
    ScriptedReply cut_view = ombrail_view_reply();
    cut_view.declared_length = cut_view.body.size() + 50;
    primary.enqueue(ombrail_create_reply(kDraftText.size()));
    primary.enqueue({.status = 200, .body = ""});
    primary.enqueue(cut_view);
    primary.enqueue({.status = 204});
    auto job = start(request(text_draft(kDraftText)));
    const std::string id = job_id();
    ASSERT_TRUE(primary.wait_until([](const auto& r) { return r.size() == 3 && r[2].reply_started; }, 20s));
    ASSERT_TRUE(cancel_upload(*state, id));
    primary.release_held_replies();
    ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
    auto result = job.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kOmbrailNetwork) << result.error().debug_string();
    EXPECT_TRUE(gofile_transport->calls().empty());
    EXPECT_EQ(request_lines(primary).back(), "DELETE /v1/uploads/" + kUploadId);  // the lost completion is undone
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(drafts_folder().empty());
    EXPECT_TRUE(registry_empty());
  }
  {  // Cancelled between the fallback decision and the GoFile call: GoFile is never called.
    SCOPED_TRACE("cancel at the switch to GoFile");
    primary.enqueue({.status = 503, .body = "{}"});
    auto sink = std::make_shared<CancelOnFallbackSink>(state);
    auto result = run_upload_job(sink, state, request(text_draft(kDraftText)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable);
    EXPECT_TRUE(
        result.error().internal_cause().value_or("").ends_with("; gofile=UPLOAD_CANCELLED: L’upload a été annulé."))
        << result.error().debug_string();
    EXPECT_TRUE(gofile_transport->calls().empty());
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(drafts_folder().empty());
  }
}

// The page cannot know the job id before the first event; cancel_upload is reached through
// the registry, as a quitting shell would.
void cancel_every_job(AppState& state) {
  std::vector<std::string> ids;
  {
    auto jobs = state.upload_jobs().lock();
    ASSERT_TRUE(jobs);
    for (const auto& [id, token] : **jobs) ids.push_back(id);
  }
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(cancel_upload(state, ids.front()));
}

TEST_F(UploadJobTest, CancelDuringTheCreationRequestTakesEffectBeforeTheFileIsSent) {
  store_identity();
  ScriptedReply slow_create = ombrail_create_reply(kDraftText.size());
  slow_create.delay = 1s;  // the cancel lands while the creation is under way
  primary.enqueue(slow_create);
  auto job = start(request(text_draft(kDraftText)));
  ASSERT_TRUE(primary.wait_for_requests(1, 20s));
  cancel_every_job(*state);
  ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kUploadCancelled) << result.error().debug_string();
  EXPECT_EQ(request_lines(primary), (std::vector<std::string>{"POST /v1/uploads"}));
  EXPECT_TRUE(gofile_transport->calls().empty());
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(drafts_folder().empty());
  EXPECT_TRUE(registry_empty());
}

// Waits until `holds` is true, looking every millisecond; false after `timeout`.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A job waiting for another task's device registration sees its cancel at once.
TEST_F(UploadJobTest, JobWaitingForARegistrationSeesItsCancel) {
  primary.enqueue({.status = 200, .body = "{", .declared_length = 100});  // held after its first byte
  auto other = std::async(std::launch::async,
                          [this] { return delete_upload(*state->upload_services().primary, kUploadId); });
  ASSERT_TRUE(primary.wait_until([](const auto& r) { return !r.empty() && r[0].reply_started; }, 20s));
  auto job = start(request(text_draft(kDraftText)));
  // The other task read the identity twice (before and after taking its turn); the job's
  // own look at the store shows it has reached the registration under way.
  const auto looks = [this] {
    return std::ranges::count_if(store->calls(), [](const std::string& call) { return call.starts_with("get "); });
  };
  EXPECT_TRUE(eventually([&] { return looks() >= 6; }, 10s)) << "the job never looked at the stored identity";
  cancel_every_job(*state);
  const auto status = job.wait_for(10s);
  primary.release_held_replies();
  ASSERT_EQ(status, std::future_status::ready) << "the job waited for the other registration";
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kUploadCancelled) << result.error().debug_string();
  EXPECT_TRUE(gofile_transport->calls().empty());
  EXPECT_EQ(primary.requests().size(), 1u);  // only the other task's registration
  ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
}

TEST_F(UploadJobTest, FileChangedAfterPackingIsAFileErrorWithoutFallback) {
  store_identity();
  const auto own = dir.write("own/notes.txt", kDraftText);
  const auto id = file_draft(own);
  ScriptedReply slow_create = ombrail_create_reply(kDraftText.size());
  slow_create.delay = 1s;  // the file grows while the creation is under way
  primary.enqueue(slow_create);
  auto job = start(request(id));
  ASSERT_TRUE(primary.wait_for_requests(1, 20s));
  dir.write("own/notes.txt", kDraftText + "one more line\n");
  ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kFileReadError) << result.error().debug_string();
  EXPECT_TRUE(gofile_transport->calls().empty());
  for (const auto& line : request_lines(primary)) EXPECT_EQ(line.find("/complete"), std::string::npos);
  EXPECT_TRUE(history().empty());
}

// Each finished upload whose row cannot be written is taken down again, once; a take-down
// that fails is named in the answer's internal cause.
TEST_F(UploadJobTest, UploadThatCannotBeRecordedIsTakenDown) {
  const struct {
    const char* label;
    bool on_gofile;
    ScriptedReply take_down_reply;
    bool taken_down;
  } cases[] = {
      {"drop service, deleted", false, {.status = 204}, true},
      {"drop service, deletion refused", false, {.status = 503, .body = "{}"}, false},
      {"GoFile, deleted", true, {.status = 200, .body = R"({"status":"ok"})"}, true},
      {"GoFile, deletion refused", true, {.status = 500, .body = "{}"}, false},
  };
  store_identity();
  {
    auto database = state->database().lock();
    ASSERT_TRUE((*database)->execute(
        "CREATE TRIGGER refuse_rows BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t primary_before = primary.requests().size();
    const std::size_t gofile_before = gofile.requests().size();
    if (c.on_gofile) {
      primary.enqueue({.status = 503, .body = "{}"});
      gofile.enqueue(gofile_upload_reply());
      gofile.enqueue(c.take_down_reply);
    } else {
      primary.enqueue(ombrail_create_reply(kDraftText.size()));
      primary.enqueue({.status = 200, .body = ""});
      primary.enqueue(ombrail_view_reply());
      primary.enqueue(c.take_down_reply);
    }
    auto result = run(request(text_draft(kDraftText)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kDatabaseError) << result.error().debug_string();
    const std::string cause = result.error().internal_cause().value_or("");
    EXPECT_EQ(cause.find("take-down failed") != std::string::npos, !c.taken_down) << cause;
    std::vector<std::string> lines = request_lines(c.on_gofile ? gofile : primary);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.on_gofile ? gofile_before : primary_before));
    if (c.on_gofile) {
      EXPECT_EQ(lines, (std::vector<std::string>{"POST /uploadfile", "DELETE /contents"}));
      EXPECT_EQ(gofile.requests().back().header("Authorization"), "Bearer " + kGoFileToken);
      // The token goes with its content; when the content stays, so does its only key.
      EXPECT_EQ(store->entries().count(kTokenEntry), c.taken_down ? 0u : 1u);
      ASSERT_TRUE(store->delete_entry(kTokenEntry));
    } else {
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines.back(), "DELETE /v1/uploads/" + kUploadId);
      EXPECT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.ends_with("/complete"); }), 1);
    }
    // Kept until it is done: the next start sends a failed one again.
    EXPECT_EQ(owed().size(), c.taken_down ? 0u : 1u);
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(drafts_folder().empty());
    EXPECT_TRUE(registry_empty());
    auto database = state->database().lock();
    ASSERT_TRUE((*database)->execute("DELETE FROM pending_take_downs"));
  }
}

// GoFile refused the reply (its status, its page) but it still names content and a token:
// that content is deleted once before the job answers.
TEST_F(UploadJobTest, RefusedGoFileReplyThatNamesItsContentIsTakenDown) {
  OrderedJson data = {{"downloadPage", gofile_page()}, {"parentFolder", kContentId}, {"guestToken", kGoFileToken}};
  OrderedJson with_query = data;
  with_query["downloadPage"] = gofile_page() + "?x=1";
  OrderedJson without_token = data;
  without_token.erase("guestToken");
  const struct {
    const char* label;
    OrderedJson reply;
    ScriptedReply take_down_reply;
    std::vector<std::string> lines;
    bool take_down_fails;
  } cases[] = {
      {"status OK", {{"status", "OK"}, {"data", data}}, {.status = 200, .body = R"({"status":"ok"})"},
       {"POST /uploadfile", "DELETE /contents"}, false},
      {"page with a query", {{"status", "ok"}, {"data", with_query}}, {.status = 404},
       {"POST /uploadfile", "DELETE /contents"}, false},
      {"deletion refused", {{"status", "OK"}, {"data", data}}, {.status = 500, .body = "{}"},
       {"POST /uploadfile", "DELETE /contents"}, true},
      {"no token to delete with", {{"status", "OK"}, {"data", without_token}}, {}, {"POST /uploadfile"}, false},
  };
  store_identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = gofile.requests().size();
    primary.enqueue({.status = 503, .body = "{}"});
    gofile.enqueue({.status = 200, .body = c.reply.dump()});
    if (c.lines.size() > 1) gofile.enqueue(c.take_down_reply);
    auto result = run(request(text_draft(kDraftText)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable);
    const std::string cause = result.error().internal_cause().value_or("");
    EXPECT_TRUE(cause.find("; gofile=UPLOAD_SERVICE_ERROR: ") != std::string::npos) << cause;
    EXPECT_EQ(cause.find("take-down failed: GOFILE_UNAVAILABLE") != std::string::npos, c.take_down_fails) << cause;
    std::vector<std::string> lines = request_lines(gofile);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, c.lines);
    if (c.lines.size() > 1) {
      const auto removal = gofile.requests().back();
      EXPECT_EQ(removal.header("Authorization"), "Bearer " + kGoFileToken);
      EXPECT_EQ(removal.body, R"({"contentsId":")" + kContentId + R"("})");
    }
    // A take-down that failed keeps its only key, and is owed until it is done.
    EXPECT_EQ(store->entries().count(kTokenEntry), c.take_down_fails ? 1u : 0u);
    EXPECT_EQ(owed().size(), c.take_down_fails ? 1u : 0u);
    EXPECT_TRUE(history().empty());
    (void)store->delete_entry(kTokenEntry);
    auto database = state->database().lock();
    ASSERT_TRUE((*database)->execute("DELETE FROM pending_take_downs"));
  }
}

}  // namespace
}  // namespace kestrum::testing

namespace kestrum::testing {
namespace {

// The drop service's take-down fails and GoFile then takes the file: the answer is GoFile's
// link, the take-down is kept and, once GoFile answered, sent once more; it is forgotten
// only when the service answers done or not found.
TEST_F(UploadJobTest, AFailedTakeDownIsKeptAndSentAgainOnceTheFallbackAnswered) {
  const struct {
    const char* label;
    ScriptedReply again;
    bool still_owed;
  } cases[] = {
      {"done the second time", {.status = 204}, false},
      {"not found the second time", {.status = 404}, false},
      {"refused again", {.status = 503, .body = "{}"}, true},
  };
  store_identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t deletions_before = deletions_of_the_upload();
    enqueue_failed_completion(kDraftText.size());
    primary.enqueue({.status = 503, .body = "{}"});  // the take-down, refused
    gofile.enqueue(gofile_upload_reply());
    primary.enqueue(c.again);

    auto result = run(request(text_draft(kDraftText)));
    ASSERT_TRUE(result) << result.error().debug_string();
    EXPECT_EQ(result->service, UploadService::kGoFile);
    EXPECT_EQ(result->share_url, gofile_page());
    EXPECT_EQ(deletions_of_the_upload() - deletions_before, 2u);
    const auto rows = owed();
    if (c.still_owed) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].service, UploadService::kOmbrail);
      EXPECT_EQ(rows[0].remote_id, kUploadId);
      EXPECT_EQ(rows[0].credential_scope, std::nullopt);
    } else {
      EXPECT_TRUE(rows.empty());
    }
    auto database = state->database().lock();
    ASSERT_TRUE((*database)->execute("DELETE FROM history; DELETE FROM pending_take_downs"));
    ASSERT_TRUE(store->delete_entry(kTokenEntry));
  }
}

// A quit while a take-down waits on the service ends it at once, well within the quit's
// bound; the take-down was kept before it was sent, so the next start sends it again and
// then forgets it.
TEST_F(UploadFaultTest, AQuitDuringATakeDownLeavesItForTheNextStart) {
  state = make_state(kRequestTimeout);  // a take-down not ended by the quit would wait 10 s
  store_identity();
  enqueue_failed_completion(kDraftText.size());
  primary.enqueue({.stall = true});  // the take-down never answers
  auto job = start(request(text_draft(kDraftText)));
  ASSERT_TRUE(primary.wait_until(
      [](const auto& r) { return r.size() >= 4 && r[3].method == "DELETE"; }, 20s));

  EXPECT_TRUE(state->upload_gate().close_and_wait(5s));
  ASSERT_EQ(owed().size(), 1u);

  // The next run of the program, on the same files.
  auto next = make_state(2s);
  ASSERT_EQ(owed(*next).size(), 1u);
  primary.enqueue({.status = 404});
  auto left = send_pending_take_downs(*next);
  ASSERT_TRUE(left) << left.error().debug_string();
  EXPECT_EQ(*left, 0u);
  EXPECT_EQ(request_lines(primary).back(), "DELETE /v1/uploads/" + kUploadId);
  EXPECT_TRUE(owed(*next).empty());

  ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kOmbrailUnavailable) << result.error().debug_string();
  EXPECT_TRUE(gofile.requests().empty());  // a quit never falls back
}

// A GoFile take-down kept from an earlier run: sent with the guest token of its entry, which
// goes with the content; without its token it cannot be sent and stays owed.
TEST_F(UploadJobTest, AKeptGoFileTakeDownUsesTheTokenOfItsEntry) {
  {
    auto database = state->database().lock();
    ASSERT_TRUE(keep_pending_take_down(**database, {UploadService::kGoFile, kContentId, std::string(kGoFileClientLabel),
                                                    "2026-01-01T00:00:00+00:00"}));
    ASSERT_TRUE(keep_pending_take_down(**database, {UploadService::kGoFile, "no-token", std::string(kGoFileClientLabel),
                                                    "2026-01-02T00:00:00+00:00"}));
  }
  store->put(kTokenEntry, kGoFileToken);
  gofile.enqueue({.status = 200, .body = R"({"status":"ok"})"});
  auto left = send_pending_take_downs(*state);
  ASSERT_TRUE(left) << left.error().debug_string();
  EXPECT_EQ(*left, 1u);
  EXPECT_EQ(request_lines(gofile), std::vector<std::string>{"DELETE /contents"});
  EXPECT_EQ(gofile.requests().back().header("Authorization"), "Bearer " + kGoFileToken);
  EXPECT_EQ(gofile.requests().back().body, R"({"contentsId":")" + kContentId + R"("})");
  EXPECT_EQ(store->entries().count(kTokenEntry), 0u);
  ASSERT_EQ(owed().size(), 1u);
  EXPECT_EQ(owed()[0].remote_id, "no-token");
}

// GoFile's reply was cut after its JSON had arrived whole: the content it names is public,
// so it is taken down as a refused reply's is; a reply cut inside its JSON names nothing.
TEST_F(UploadJobTest, GoFileReplyCutAfterItsJsonIsTakenDown) {
  const std::string whole = gofile_upload_reply().body;
  const struct {
    const char* label;
    std::string received;
    bool taken_down;
  } cases[] = {
      {"cut after the JSON", whole, true},
      {"cut inside the JSON", whole.substr(0, whole.size() - 2), false},
  };
  store_identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = gofile.requests().size();
    primary.enqueue({.status = 503, .body = "{}"});
    gofile.enqueue({.status = 200, .body = c.received, .declared_length = c.received.size() + 50});
    if (c.taken_down) gofile.enqueue({.status = 200, .body = R"({"status":"ok"})"});
    auto job = start(request(text_draft(kDraftText)));
    ASSERT_TRUE(gofile.wait_until(
        [before](const auto& r) { return r.size() > before && r.back().reply_started; }, 20s));
    gofile.release_held_replies();
    ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
    auto result = job.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kUploadServicesUnavailable);
    const std::string cause = result.error().internal_cause().value_or("");
    EXPECT_NE(cause.find(std::string("gofile=UPLOAD_SERVICE_ERROR: ") + std::string(errors::kGoFileReplyUnreadableMessage)),
              std::string::npos)
        << cause;
    std::vector<std::string> lines = request_lines(gofile);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.taken_down) {
      EXPECT_EQ(lines, (std::vector<std::string>{"POST /uploadfile", "DELETE /contents"}));
      EXPECT_EQ(gofile.requests().back().header("Authorization"), "Bearer " + kGoFileToken);
      EXPECT_EQ(gofile.requests().back().body, R"({"contentsId":")" + kContentId + R"("})");
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"POST /uploadfile"});
    }
    EXPECT_EQ(store->entries().count(kTokenEntry), 0u);
    EXPECT_TRUE(owed().empty());
    EXPECT_TRUE(history().empty());
  }
}

}  // namespace
}  // namespace kestrum::testing

namespace kestrum::testing {
namespace {

// Requests end after a few seconds: a completion that is never answered outlives the
// quit's wait, and the job still ends within the test.
class SlowCompletionTest : public UploadJobTest {
 protected:
  void SetUp() override { state = make_state(6s); }
};

// A quit while the completion waits for its answer. The service may have made the upload
// public already, so its take-down is owed from before the completion was sent; the quit's
// wait runs out with the job still waiting, yet the job's archive is gone when the quit
// returns; the job's own take-down, once the completion failed, is not sent while the
// program ends, and the next start sends it.
TEST_F(SlowCompletionTest, AQuitDuringTheCompletionLeavesItsTakeDownOwedAndNoArchive) {
  store_identity();
  primary.enqueue(ombrail_create_reply(kDraftText.size()));
  primary.enqueue({.status = 200, .body = ""});
  primary.enqueue({.stall = true});  // the completion is never answered
  auto job = start(request(text_draft(kDraftText)));
  ASSERT_TRUE(
      primary.wait_until([](const auto& r) { return r.size() >= 3 && r[2].target.ends_with("/complete"); }, 20s));
  const std::vector<PendingTakeDown> owed_then = owed();
  ASSERT_EQ(owed_then.size(), 1u);
  EXPECT_EQ(owed_then[0].service, UploadService::kOmbrail);
  EXPECT_EQ(owed_then[0].remote_id, kUploadId);
  EXPECT_EQ(owed_then[0].credential_scope, std::nullopt);
  ASSERT_FALSE(drafts_folder().empty());

  EXPECT_FALSE(close_uploads(*state, 50ms));
  EXPECT_TRUE(drafts_folder().empty());
  EXPECT_EQ(owed().size(), 1u);

  ASSERT_EQ(job.wait_for(30s), std::future_status::ready);
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kOmbrailNetwork) << result.error().debug_string();
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(gofile.requests().empty());  // a quit never falls back
  EXPECT_TRUE(registry_empty());
  EXPECT_EQ(request_lines(primary).size(), 3u);  // no DELETE once the quit began

  // The next run of the program, on the same files.
  auto next = make_state(6s);
  ASSERT_EQ(owed(*next).size(), 1u);
  primary.enqueue({.status = 204});
  auto left = send_pending_take_downs(*next);
  ASSERT_TRUE(left) << left.error().debug_string();
  EXPECT_EQ(*left, 0u);
  EXPECT_EQ(request_lines(primary).back(), "DELETE /v1/uploads/" + kUploadId);
  EXPECT_TRUE(owed(*next).empty());
}

}  // namespace
}  // namespace kestrum::testing
