// The drop service client against real TLS on loopback: a scripted server answers under the
// real host names of the build, a memory credential store holds the device identity.
#include "upload/ombrail/ombrail_client.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include <future>
#include <mutex>
#include <random>

#include "build_config.h"
#include "core/error_catalogue.h"
#include "core/json.h"
#include "support/memory_credential_store.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_ombrail.h"
#include "support/test_tls.h"
#include "upload/ombrail/device_identity.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedReply;

constexpr std::string_view kId = "AbC123_-xyZ78901";
const std::string kDeviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";       // 36 bytes
const std::string kDeviceToken = "tok_0123456789abcdefghijklmnopqrstuvwxyzABC";  // 43 bytes
const std::string kOtherDeviceId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kOtherDeviceToken = "tok_ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210abc";
constexpr std::string_view kMime = "text/plain";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

std::string share_url(std::string_view id = kId) {
  return "https://" + std::string(build::kOmbrailDropHost) + "/d/" + std::string(id);
}

std::string storage_target(std::string_view expires = "300") {
  return "/ombrail-drop-production/uploads/" + std::string(kId) +
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=key%2F20261217&X-Amz-Expires=" + std::string(expires) +
         "&X-Amz-Signature=" + std::string(64, 'f');
}

std::string storage_url(std::string_view expires = "300") {
  return "https://" + std::string(build::kOmbrailStorageHost) + storage_target(expires);
}

ScriptedReply json_reply(int status, const OrderedJson& body) { return {.status = status, .body = body.dump()}; }

ScriptedReply device_reply(const std::string& id = kDeviceId, const std::string& token = kDeviceToken) {
  return json_reply(200, {{"deviceId", id}, {"deviceToken", token}});
}

ScriptedReply create_reply(std::uint64_t size, std::string url = storage_url()) {
  return json_reply(201, {{"uploadId", kId},
                          {"uploadUrl", std::move(url)},
                          {"requiredHeaders",
                           {{"Content-Type", kMime},
                            {"If-None-Match", "*"},
                            {"x-amz-meta-upload-id", kId},
                            {"x-amz-meta-expected-size", std::to_string(size)}}},
                          {"shareUrl", share_url()}});
}

ScriptedReply view_reply(std::string url = share_url(), int status = 200) {
  return json_reply(status, {{"shareUrl", std::move(url)}, {"expiresAt", "2026-12-18T09:00:00.5+00:00"}});
}

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(11);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// What the job's progress sink received, from whichever thread called it.
struct ProgressLog {
  std::mutex mutex;
  std::vector<UploadProgress> events;

  ProgressSink sink() {
    return [this](UploadProgress progress) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(progress));
    };
  }
  std::vector<std::uint64_t> sent() {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> out;
    for (const auto& event : events) out.push_back(event.bytes_sent);
    return out;
  }
};

std::string request_line(const RecordedRequest& request) { return request.method + " " + request.target; }

std::vector<std::string> request_lines(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request_line(request));
  return out;
}

class OmbrailClientTest : public ::testing::Test {
 protected:
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer server{authority, testing::ombrail_host_names()};
  testing::TempDir dir;
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  // Bounded well below the production time-out, so a request that hangs fails the test.
  std::shared_ptr<OmbrailClient> client = testing::loopback_ombrail_client(server, authority, store, 20s);
  ProgressLog progress;

  void store_identity() {
    store->put(std::string(kDeviceIdEntry), kDeviceId);
    store->put(std::string(kDeviceTokenEntry), kDeviceToken);
  }

  UploadInput input(std::string_view content, std::uint64_t ttl = 86'400) {
    return UploadInput{.job_id = "job-1",
                       .path = dir.write("upload.txt", content),
                       .file_name = "notes.txt",
                       .mime_type = std::string(kMime),
                       .title = " Title ",
                       .description = "",
                       .size = content.size(),
                       .ttl_seconds = ttl};
  }

  Result<UploadOutcome> upload(const UploadInput& in, CancellationToken cancel = {}) {
    return upload_to_ombrail(*client, in, progress.sink(), std::move(cancel));
  }

  // Enqueues a whole successful exchange after the identity is known.
  void enqueue_upload(std::uint64_t size) {
    server.enqueue(create_reply(size));
    server.enqueue({.status = 200, .body = ""});
    server.enqueue(view_reply());
  }
};

TEST_F(OmbrailClientTest, HappyPathRegistersCreatesStoresAndCompletes) {
  const std::string content = random_bytes(10'000);  // two full chunks and a short one
  server.enqueue(device_reply());
  enqueue_upload(content.size());

  const auto outcome = upload(input(content));
  ASSERT_TRUE(outcome) << outcome.error().debug_string();

  const auto requests = server.requests();
  ASSERT_EQ(request_lines(requests),
            (std::vector<std::string>{"POST /v1/devices", "POST /v1/uploads", "PUT " + storage_target(),
                                      "POST /v1/uploads/" + std::string(kId) + "/complete"}));
  const std::string bearer = "Bearer " + kDeviceId + "." + kDeviceToken;

  const auto& registration = requests[0];
  EXPECT_EQ(registration.body, "{}");
  EXPECT_EQ(registration.header("Content-Type"), "application/json");
  EXPECT_FALSE(registration.header("Authorization"));
  EXPECT_EQ(registration.header("User-Agent"), "Kestrum/0.1.0");

  const auto& create = requests[1];
  EXPECT_EQ(create.header("Authorization"), bearer);
  EXPECT_EQ(create.header("Content-Type"), "application/json");
  EXPECT_EQ(create.body, R"({"fileName":"notes.txt","title":" Title ","description":"","contentType":"text/plain",)"
                         R"("sizeBytes":10000,"expiresInSeconds":86400})");

  const auto& put = requests[2];
  EXPECT_FALSE(put.header("Authorization"));
  EXPECT_EQ(put.header("Content-Type"), "text/plain");
  EXPECT_EQ(put.header("If-None-Match"), "*");
  EXPECT_EQ(put.header("x-amz-meta-upload-id"), kId);
  EXPECT_EQ(put.header("x-amz-meta-expected-size"), "10000");
  EXPECT_EQ(put.header("Content-Length"), "10000");
  EXPECT_EQ(put.header("User-Agent"), "Kestrum/0.1.0");
  EXPECT_EQ(put.body, content);

  const auto& complete = requests[3];
  EXPECT_EQ(complete.header("Authorization"), bearer);
  EXPECT_EQ(complete.body, R"({"checksumSha256":")" + sha256_hex(put.body) + R"("})");

  EXPECT_EQ(progress.sent(), (std::vector<std::uint64_t>{0, 4096, 8192, 10000, 10000}));
  for (const auto& event : progress.events) {
    EXPECT_EQ(event.job_id, "job-1");
    EXPECT_EQ(event.stage, "uploading");
    EXPECT_EQ(event.total_bytes, 10000u);
  }
  EXPECT_EQ(progress.events.front().message, "Upload vers Ombrail Drop…");
  EXPECT_EQ(progress.events.back().message, "Lien Ombrail Drop créé");

  EXPECT_EQ(*outcome, (UploadOutcome{.remote_id = std::string(kId),
                                     .share_url = share_url(),
                                     .mime_type = std::string(kMime),
                                     .credential_scope = std::nullopt,
                                     .object_key = std::nullopt,
                                     .expires_at = "2026-12-18T09:00:00.5+00:00",
                                     .size = 10000,
                                     .fallback_used = false,
                                     .service = UploadService::kOmbrail}));
  EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{{std::string(kDeviceIdEntry), kDeviceId},
                                                                  {std::string(kDeviceTokenEntry), kDeviceToken}}));
}

TEST_F(OmbrailClientTest, EmptyFileSendsNothingAndTheChecksumOfNothing) {
  store_identity();
  enqueue_upload(0);
  const auto outcome = upload(input(""));
  ASSERT_TRUE(outcome) << outcome.error().debug_string();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[2].body, R"({"checksumSha256":")" + sha256_hex("") + R"("})");
  EXPECT_EQ(progress.sent(), (std::vector<std::uint64_t>{0, 0}));
}

TEST_F(OmbrailClientTest, LifetimeIsClampedBeforeItIsSent) {
  store_identity();
  const struct {
    std::uint64_t ttl;
    std::uint64_t sent;
  } cases[] = {{0, 3600}, {1, 3600}, {3600, 3600}, {3601, 3601}, {604'800, 604'800}, {10'000'000, 604'800},
               {UINT64_MAX, 604'800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    // The upload stops at a refused creation; the renewal at a refused renewal: only the bodies matter.
    server.enqueue({.status = 400});
    EXPECT_FALSE(upload(input("x", c.ttl)));
    server.enqueue({.status = 400});
    EXPECT_FALSE(renew_upload(*client, kId, c.ttl));
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    const auto create = parse_json_strict(requests[requests.size() - 2].body);
    const auto renew = requests.back().body;
    ASSERT_TRUE(create);
    EXPECT_EQ((*create)["expiresInSeconds"], c.sent);
    EXPECT_EQ(renew, R"({"expiresInSeconds":)" + std::to_string(c.sent) + "}");
  }
}

// Each status answered to a deletion (which maps every status but 204 and 404) and to a
// registration (which maps every status outside 200-299).
TEST_F(OmbrailClientTest, StatusTable) {
  const std::string fixed_auth(errors::kOmbrailAuthUnavailableMessage);
  const struct {
    int status;
    std::string body;
    std::string_view code;
    std::string message;
    bool recoverable;
  } cases[] = {
      {401, "", errors::kOmbrailAuthUnavailable, fixed_auth, true},
      {403, R"({"error":{"message":"Device revoked"}})", errors::kOmbrailAuthUnavailable, "Device revoked", true},
      {413, "", errors::kOmbrailFileRejected, std::string(errors::kOmbrailFileRejectedMessage), false},
      {413, R"({"error":{"message":"Trop gros"}})", errors::kOmbrailFileRejected, "Trop gros", false},
      {429, R"({"error":{"message":"Slow down"}})", errors::kOmbrailRateLimit, "Slow down", true},
      {429, R"({"error":"text"})", errors::kOmbrailRateLimit, std::string(errors::kOmbrailRateLimitMessage), true},
      {400, "", errors::kOmbrailRequestRejected, std::string(errors::kOmbrailRequestRejectedMessage), true},
      {302, "", errors::kOmbrailRequestRejected, std::string(errors::kOmbrailRequestRejectedMessage), true},
      {499, "", errors::kOmbrailRequestRejected, std::string(errors::kOmbrailRequestRejectedMessage), true},
      {500, R"({"error":null})", errors::kOmbrailUnavailable, std::string(errors::kOmbrailUnavailableMessage), true},
      {500, R"({"error":{"message":""}})", errors::kOmbrailUnavailable, "", true},
      {503, "<html>busy</html>", errors::kOmbrailUnavailable, std::string(errors::kOmbrailUnavailableMessage), true},
      {599, "", errors::kOmbrailUnavailable, std::string(errors::kOmbrailUnavailableMessage), true},
      {600, "", errors::kOmbrailRequestRejected, std::string(errors::kOmbrailRequestRejectedMessage), true},
      {410, "", errors::kOmbrailRequestRejected, std::string(errors::kOmbrailRequestRejectedMessage), true},
      {200, "", errors::kOmbrailRequestRejected, std::string(errors::kOmbrailRequestRejectedMessage), true},
  };
  const auto check = [](const AppError& error, const auto& c) {
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.recoverable(), c.recoverable);
    EXPECT_EQ(error.context(), (std::map<std::string, nlohmann::json>{{"status", c.status}}));
    EXPECT_FALSE(error.internal_cause());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    store_identity();
    server.enqueue({.status = c.status, .body = c.body});
    const auto deleted = delete_upload(*client, kId);
    ASSERT_FALSE(deleted);
    check(deleted.error(), c);
    // A deletion's 401 keeps the identity.
    EXPECT_EQ(store->entries().size(), 2u);

    if (c.status >= 200 && c.status <= 299) continue;
    ASSERT_TRUE(store->delete_entry(kDeviceIdEntry));
    server.enqueue({.status = c.status, .body = c.body});
    const auto registered = upload(input("x"));
    ASSERT_FALSE(registered);
    check(registered.error(), c);
    EXPECT_TRUE(store->entries().empty());
  }
}

TEST_F(OmbrailClientTest, ErrorBodiesOverTheCapGiveTheFixedMessage) {
  store_identity();
  const std::string message_body = R"({"error":{"message":"hidden"}})";
  const std::string padded = message_body + std::string(70'000 - message_body.size(), ' ');
  server.enqueue({.status = 429, .body = padded});                 // declared 70,000
  server.enqueue({.status = 429, .body = padded, .chunked = true});  // no declared length
  for (int i = 0; i < 2; ++i) {
    const auto deleted = delete_upload(*client, kId);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), errors::kOmbrailRateLimitMessage);
  }
}

TEST_F(OmbrailClientTest, DeletionIsDoneOn204And404) {
  store_identity();
  for (int status : {204, 404}) {
    SCOPED_TRACE(status);
    server.enqueue({.status = status, .body = ""});
    EXPECT_TRUE(delete_upload(*client, kId));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(request_line(requests[0]), "DELETE /v1/uploads/" + std::string(kId));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kDeviceId + "." + kDeviceToken);
  EXPECT_FALSE(requests[0].header("Content-Type"));
}

TEST_F(OmbrailClientTest, DeletionWithoutIdentityRegistersFirst) {
  server.enqueue(device_reply());
  server.enqueue({.status = 204, .body = ""});
  ASSERT_TRUE(delete_upload(*client, kId));
  const auto requests = server.requests();
  EXPECT_EQ(request_lines(requests),
            (std::vector<std::string>{"POST /v1/devices", "DELETE /v1/uploads/" + std::string(kId)}));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + kDeviceId + "." + kDeviceToken);
}

TEST_F(OmbrailClientTest, UnauthorisedOnceRegistersOnceMore) {
  store_identity();
  server.enqueue({.status = 401});
  server.enqueue(device_reply(kOtherDeviceId, kOtherDeviceToken));
  enqueue_upload(1);
  const auto outcome = upload(input("x"));
  ASSERT_TRUE(outcome) << outcome.error().debug_string();
  const auto requests = server.requests();
  ASSERT_EQ(request_lines(requests),
            (std::vector<std::string>{"POST /v1/uploads", "POST /v1/devices", "POST /v1/uploads",
                                      "PUT " + storage_target(), "POST /v1/uploads/" + std::string(kId) + "/complete"}));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kDeviceId + "." + kDeviceToken);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + kOtherDeviceId + "." + kOtherDeviceToken);
  EXPECT_EQ(requests[0].body, requests[2].body);
  EXPECT_EQ(store->entries().at(std::string(kDeviceTokenEntry)), kOtherDeviceToken);
}

TEST_F(OmbrailClientTest, UnauthorisedTwiceEndsWithoutAThirdAttempt) {
  store_identity();
  server.enqueue({.status = 401});
  server.enqueue(device_reply(kOtherDeviceId, kOtherDeviceToken));
  server.enqueue({.status = 401, .body = R"({"error":{"message":"Nope"}})"});
  const auto outcome = upload(input("x"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), errors::kOmbrailAuthUnavailable);
  EXPECT_EQ(outcome.error().message(), "Nope");
  EXPECT_EQ(server.requests().size(), 3u);
  // The second identity stays stored.
  EXPECT_EQ(store->entries().at(std::string(kDeviceIdEntry)), kOtherDeviceId);

  // A 403 neither forgets nor repeats.
  server.enqueue({.status = 403});
  const auto forbidden = upload(input("x"));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().code(), errors::kOmbrailAuthUnavailable);
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(store->entries().at(std::string(kDeviceIdEntry)), kOtherDeviceId);
}

TEST_F(OmbrailClientTest, CompletionUnauthorisedResetsTheIdentityAgain) {
  server.enqueue(device_reply());
  server.enqueue(create_reply(1));
  server.enqueue({.status = 200});
  server.enqueue({.status = 401});
  server.enqueue(device_reply(kOtherDeviceId, kOtherDeviceToken));
  server.enqueue(view_reply());
  ASSERT_TRUE(upload(input("x")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[4].target, "/v1/devices");
  EXPECT_EQ(requests[5].header("Authorization"), "Bearer " + kOtherDeviceId + "." + kOtherDeviceToken);
  EXPECT_EQ(requests[3].body, requests[5].body);
}

TEST_F(OmbrailClientTest, StoredIdentityIsUsedAsFound) {
  store->put(std::string(kDeviceIdEntry), "short-id");
  store->put(std::string(kDeviceTokenEntry), "t");
  server.enqueue({.status = 204});
  ASSERT_TRUE(delete_upload(*client, kId));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer short-id.t");

  // A lone token is cleared and a new pair registered.
  ASSERT_TRUE(store->delete_entry(kDeviceIdEntry));
  server.enqueue(device_reply());
  server.enqueue({.status = 204});
  ASSERT_TRUE(delete_upload(*client, kId));
  EXPECT_EQ(store->entries().at(std::string(kDeviceTokenEntry)), kDeviceToken);
}

TEST_F(OmbrailClientTest, StoredCredentialWithLineBreakNeverReachesTheWire) {
  store->put(std::string(kDeviceIdEntry), "id\r\nX-Injected: 1");
  store->put(std::string(kDeviceTokenEntry), "t");
  const auto deleted = delete_upload(*client, kId);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code(), errors::kOmbrailNetwork);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OmbrailClientTest, RegistrationRepliesAreChecked) {
  const std::string token_with_nel = "tok_\xC2\x85" + std::string(37, 'a');     // 43 bytes, U+0085
  const std::string token_with_nbsp = "tok_\xC2\xA0" + std::string(37, 'a');    // 43 bytes, U+00A0
  const std::string id_with_tab = "0f8fad5b-d9cb-469f-a165-70867728950\t";     // 36 bytes
  const struct {
    ScriptedReply reply;
    std::string expected;  // "ok" or the detail of OMBRAIL_INVALID_RESPONSE
  } cases[] = {
      {device_reply(), "ok"},
      {device_reply(kDeviceId, kDeviceToken + "x"), "invalid device identity"},
      {device_reply(kDeviceId + "x", kDeviceToken), "invalid device identity"},
      {device_reply(kDeviceId, token_with_nel), "invalid device identity"},
      {device_reply(kDeviceId, token_with_nbsp), "ok"},
      {device_reply(id_with_tab, kDeviceToken), "ok"},
      {{.status = 200, .body = R"({"deviceId":")" + kDeviceId + R"(","deviceId":"x","deviceToken":")" +
                                   kDeviceToken + R"("})"},
       "duplicate field `deviceId`"},
      {{.status = 200, .body = R"({"deviceId":7,"deviceToken":")" + kDeviceToken + R"("})"}, "deviceId"},
      {{.status = 200, .body = "{\"deviceId\":\"\xC3\x28\",\"deviceToken\":\"t\"}"}, "UTF-8"},
      {{.status = 200, .body = R"({"deviceId":")" + kDeviceId + R"(","deviceToken":")" + kDeviceToken + R"(",)" +
                                   R"("pad":")" + std::string(65'536, 'p') + R"("})"},
       "oversized response"},
  };
  server.set_default_reply({.status = 204});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body.substr(0, 120));
    ASSERT_TRUE(forget_device_credential(*client));
    server.enqueue(c.reply);
    const auto deleted = delete_upload(*client, kId);
    if (c.expected == "ok") {
      EXPECT_TRUE(deleted) << deleted.error().debug_string();
      EXPECT_EQ(store->entries().size(), 2u);
      continue;
    }
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().code(), errors::kOmbrailInvalidResponse);
    EXPECT_FALSE(deleted.error().recoverable());
    EXPECT_NE(deleted.error().internal_cause().value_or("").find(c.expected), std::string::npos)
        << deleted.error().debug_string();
    EXPECT_TRUE(store->entries().empty());
  }
}

}  // namespace
}  // namespace kestrum
