// The drop service client against real TLS on loopback: a scripted server answers under the
// real host names of the build, a memory credential store holds the device identity.
#include "upload/ombrail/ombrail_client.h"
#include "upload/ombrail/reply_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <future>
#include <mutex>
#include <random>
#include <stdexcept>

#include "build_config.h"
#include "core/error_catalogue.h"
#include "core/json.h"
#include "support/keep_alive_tls_server.h"
#include "support/memory_credential_store.h"
#include "support/progress_log.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_ombrail.h"
#include "support/test_tls.h"
#include "upload/ombrail/device_identity.h"
#include "upload/ombrail/ombrail_api.h"
#include "upload/resetting_tls_server.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Must be the id that the scripted replies, the storage path and the share link all carry, since
// the client checks them against each other.
constexpr std::string_view kId = "AbC123_-xyZ78901";
const std::string kDeviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";            // 36 bytes
const std::string kDeviceToken = "tok_0123456789abcdefghijklmnopqrstuvwxyzABC";  // 43 bytes
// A second identity of the same lengths but different text, so that a test can tell from the
// Authorization header whether a call used the old registration or the new one.
const std::string kOtherDeviceId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kOtherDeviceToken = "tok_ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210abc";
constexpr std::string_view kMime = "text/plain";

// Computes the expected checksum apart from the client. Two digits per byte keep leading zeros, so
// byte 0x0a gives "0a" and the result always has 64 characters.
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

// Path and query only, the form in which the server records a request's target. Tests compare it
// with the PUT line, so the client has to send the query unchanged, its "%2F" included.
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

// A creation reply that passes the client's checks, provided the size equals that of the upload:
// the expected-size header repeats it as text. Two header names are in mixed case here, while the
// table of broken replies uses lower case, and the client takes both.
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

// The status can be changed too, but the default is the plain success used for both completions
// and renewals. The expiry text is expected to come back unchanged in the outcome.
ScriptedReply view_reply(std::string url = share_url(), int status = 200) {
  return json_reply(status, {{"shareUrl", std::move(url)}, {"expiresAt", "2026-12-18T09:00:00.5+00:00"}});
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Each generated
// number is cut to its low byte, which spreads the content over all byte values, zero included.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(11);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

std::string request_line(const RecordedRequest& request) { return request.method + " " + request.target; }

std::vector<std::string> request_lines(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request_line(request));
  return out;
}

// Each test gets a fresh fixture, hence an empty credential store and an empty reply script. The
// order of the members matters: the server needs the authority, and the client needs the server,
// the authority and the store, so each has to be declared after what it is built from.
class OmbrailClientTest : public ::testing::Test {
 protected:
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer server{authority, testing::ombrail_host_names()};
  testing::TempDir dir;
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  // Bounded well below the production time-out, so a request that hangs fails the test.
  std::shared_ptr<OmbrailClient> client = testing::loopback_ombrail_client(server, authority, store, 20s);
  testing::ProgressLog progress;

  // With both entries present the client skips registration, so tests that call this enqueue no
  // device reply. A test that doesn't call it must expect POST /v1/devices as the first request.
  void store_identity() {
    store->put(std::string(kDeviceIdEntry), kDeviceId);
    store->put(std::string(kDeviceTokenEntry), kDeviceToken);
  }

  // The size is taken from the content, so a test that needs a mismatch or another path changes
  // the field afterwards. The spaces around the title and the empty description are deliberate
  // inputs: the creation request must carry both untouched.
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

  // Passes the shared progress log as the sink, so events of several uploads in one test
  // accumulate unless the test clears them. The default token never fires.
  Result<UploadOutcome> upload(const UploadInput& in, CancellationToken cancel = {}) {
    return upload_to_ombrail(*client, in, progress.sink(), std::move(cancel));
  }

  // Enqueues a whole successful exchange after the identity is known.
  void enqueue_upload(std::uint64_t size) {
    // Replies are handed out in the order of the requests, so these three must match creation,
    // storage PUT and completion.
    server.enqueue(create_reply(size));
    server.enqueue({.status = 200, .body = ""});
    server.enqueue(view_reply());
  }
};

// Follows one upload from an empty store to the final link and checks each request as the server
// saw it, then the events, the outcome and what was stored. Four replies are scripted:
// registration first, then the three of the upload itself.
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
  // The credential is the device id and the token joined by a dot.
  const std::string bearer = "Bearer " + kDeviceId + "." + kDeviceToken;

  const auto& registration = requests[0];
  EXPECT_EQ(registration.body, "{}");
  EXPECT_EQ(registration.header("Content-Type"), "application/json");
  // A registration is what yields the identity, so it cannot carry one.
  EXPECT_FALSE(registration.header("Authorization"));
  EXPECT_EQ(registration.header("User-Agent"), "Kestrum/0.1.0");

  const auto& create = requests[1];
  EXPECT_EQ(create.header("Authorization"), bearer);
  EXPECT_EQ(create.header("Content-Type"), "application/json");
  // Compared as text, not as parsed JSON, so the order of the members is pinned along with their
  // values.
  EXPECT_EQ(create.body, R"({"fileName":"notes.txt","title":" Title ","description":"","contentType":"text/plain",)"
                         R"("sizeBytes":10000,"expiresInSeconds":86400})");

  const auto& put = requests[2];
  // The storage URL carries its own signature in the query; the device's credential must stay out
  // of requests to the storage host.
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
  // Hashes the body the server received rather than the local content, so the checksum is tied to
  // the bytes actually stored.
  EXPECT_EQ(complete.body, R"({"checksumSha256":")" + sha256_hex(put.body) + R"("})");

  // Chunks are 4096 bytes: the 10,000 bytes go as 4096, 4096 and 1808. The leading 0 is the start
  // event, and the second 10000 is the closing event sent once the link exists.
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
  // The registered pair must have been saved, or the next call would register another device.
  EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{{std::string(kDeviceIdEntry), kDeviceId},
                                                                  {std::string(kDeviceTokenEntry), kDeviceToken}}));
}

// The share-URL rule looks past spaces, letter case, escapes and the port; the link handed
// on is the parser's form of it, so no link it passes is longer than the one reserved for
// the drop service in a message.
TEST_F(OmbrailClientTest, CompletedLinkIsHandedOnInTheParsersForm) {
  std::string upper_host = build::kOmbrailDropHost;
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string path = "/d/" + std::string(kId);
  const struct {
    const char* name;
    std::string received;
    std::string handed_on;
  } cases[] = {
      {"as expected", share_url(), share_url()},
      {"upper case and the default port", "HTTPS://" + upper_host + ":443" + path, share_url()},
      {"spaces, tabs and newlines", "  https://" + std::string(build::kOmbrailDropHost) + "/\t\n" + path.substr(1) +
                                        std::string(300, ' '),
       share_url()},
      {"the longest port", "https://" + std::string(build::kOmbrailDropHost) + ":65535" + path,
       "https://" + std::string(build::kOmbrailDropHost) + ":65535" + path},
  };
  store_identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = "abc";
    server.enqueue(create_reply(content.size()));
    server.enqueue({.status = 200, .body = ""});
    server.enqueue(view_reply(c.received));
    const auto outcome = upload(input(content));
    ASSERT_TRUE(outcome) << outcome.error().debug_string();
    EXPECT_EQ(outcome->share_url, c.handed_on);
    // Even the longest port, 65535, has to fit the length reserved for the link, while 300
    // trailing spaces must not count towards it.
    EXPECT_LE(outcome->share_url.size(), longest_ombrail_share_url().size());
  }
}

TEST_F(OmbrailClientTest, EmptyFileSendsNothingAndTheChecksumOfNothing) {
  store_identity();
  enqueue_upload(0);
  const auto outcome = upload(input(""));
  ASSERT_TRUE(outcome) << outcome.error().debug_string();
  const auto requests = server.requests();
  // The PUT still takes place for an empty file, with an explicit length of 0, so creation, PUT
  // and completion make three requests.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[2].body, R"({"checksumSha256":")" + sha256_hex("") + R"("})");
  // One event at the start and one for the link; there is no chunk in between.
  EXPECT_EQ(progress.sent(), (std::vector<std::uint64_t>{0, 0}));
}

// The file is read and hashed ahead of the sending, through several reading buffers: the
// checksum still covers exactly the bytes stored, in their order, and each chunk still gives
// one event with the bytes handed over so far.
TEST_F(OmbrailClientTest, ChecksumAndEventsOverManyReadingBuffers) {
  store_identity();
  const std::string content = random_bytes(2'000'003);  // past 1 MiB: hashed on the reading thread
  enqueue_upload(content.size());
  const auto outcome = upload(input(content));
  ASSERT_TRUE(outcome) << outcome.error().debug_string();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of about 2 MB.
  EXPECT_TRUE(requests[1].body == content);
  EXPECT_EQ(requests[2].body, R"({"checksumSha256":")" + sha256_hex(content) + R"("})");
  std::vector<std::uint64_t> expected = {0};
  // Yields 488 full chunks, up to 1,998,848. The strict bound leaves the full size to the insert
  // below, which adds it twice: once for the last chunk of 1155 bytes and once for the link. With
  // the leading 0 that makes 491 events.
  for (std::uint64_t sent = 4096; sent < content.size(); sent += 4096) expected.push_back(sent);
  expected.insert(expected.end(), {content.size(), content.size()});
  EXPECT_EQ(progress.sent(), expected);
}

// Values below 3600 rise to one hour and values above 604,800 fall to seven days; those between
// pass unchanged, as 3601 shows. The largest 64-bit value guards against a conversion that would
// wrap before the limit is applied.
TEST_F(OmbrailClientTest, LifetimeIsClampedBeforeItIsSent) {
  store_identity();
  const struct {
    std::uint64_t ttl;
    std::uint64_t sent;
  } cases[] = {{0, 3600},
               {1, 3600},
               {3600, 3600},
               {3601, 3601},
               {604'800, 604'800},
               {10'000'000, 604'800},
               {UINT64_MAX, 604'800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    // The upload stops at a refused creation; the renewal at a refused renewal: only the bodies matter.
    server.enqueue({.status = 400});
    EXPECT_FALSE(upload(input("x", c.ttl)));
    server.enqueue({.status = 400});
    EXPECT_FALSE(renew_upload(*client, kId, c.ttl));
    const auto requests = server.requests();
    // Guards the subtraction below: with fewer than two requests the unsigned index would wrap.
    // The last two entries are this round's creation and renewal, whatever earlier rounds left.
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
  // Each row gives the reply and the complete error it must become. A message sent by the service
  // replaces the fixed text even when it is empty, whereas a body that is no envelope, such as
  // HTML or an error given as plain text, falls back to the fixed text. Statuses 500 to 599 mean
  // unavailable; 600 is already a plain rejection.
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
  // Shared by both halves of a round, so a deletion and a registration have to map the same status
  // to an identical error. The status goes into the context, and no internal cause is set.
  const auto check = [](const AppError& error, const auto& c) {
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.recoverable(), c.recoverable);
    EXPECT_EQ(error.context(), (std::map<std::string, nlohmann::json>{{"status", c.status}}));
    EXPECT_FALSE(error.internal_cause());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // Needed in each round, because the registration half below leaves the store empty.
    store_identity();
    server.enqueue({.status = c.status, .body = c.body});
    const auto deleted = delete_upload(*client, kId);
    ASSERT_FALSE(deleted);
    check(deleted.error(), c);
    // A deletion's 401 keeps the identity.
    EXPECT_EQ(store->entries().size(), 2u);

    // For a registration any status in this range is a success, so the row with 200 applies to the
    // deletion alone.
    if (c.status >= 200 && c.status <= 299) continue;
    // Removing just the id is enough to force a registration: a token on its own does not count as
    // an identity. The empty store checked at the end shows that the leftover token was cleared as
    // well.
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
  // Padding with spaces keeps the text valid JSON, so only its length can be the reason the
  // message is not used. The two replies cover both ways to notice it: a declared length, and
  // counting while a chunked body arrives.
  const std::string padded = message_body + std::string(70'000 - message_body.size(), ' ');
  server.enqueue({.status = 429, .body = padded});                   // declared 70,000
  server.enqueue({.status = 429, .body = padded, .chunked = true});  // no declared length
  for (int i = 0; i < 2; ++i) {
    const auto deleted = delete_upload(*client, kId);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), errors::kOmbrailRateLimitMessage);
  }
}

TEST_F(OmbrailClientTest, DeletionIsDoneOn204And404) {
  store_identity();
  // A 404 counts as success because the upload is gone, which is what the caller wanted.
  for (int status : {204, 404}) {
    SCOPED_TRACE(status);
    server.enqueue({.status = status, .body = ""});
    EXPECT_TRUE(delete_upload(*client, kId));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(request_line(requests[0]), "DELETE /v1/uploads/" + std::string(kId));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kDeviceId + "." + kDeviceToken);
  // A deletion has no body, so it declares no content type.
  EXPECT_FALSE(requests[0].header("Content-Type"));
}

// A take-down in flight (its registration included) ends at once when its token fires: a
// quit does not wait out its time limit.
TEST_F(OmbrailClientTest, TakeDownInFlightEndsWhenItsTokenFires) {
  // The first round has an identity and stalls the deletion itself. The second has none and stalls
  // the registration that precedes it.
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "deletion" : "registration");
    if (registered) store_identity();
    const std::size_t before = server.requests().size();
    server.enqueue({.stall = true});
    CancellationSource quit;
    auto pending = std::async(std::launch::async, [&] { return take_down_upload(*client, kId, quit.get_token()); });
    // Waits until the server holds the request, so that the stop hits a call in flight and not one
    // that hasn't begun.
    ASSERT_TRUE(server.wait_for_requests(before + 1, 20s));
    quit.request_stop();
    // Five seconds lie well under the client's own limit of 20, so being ready here means that the
    // token ended the call and not the time-out.
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const auto outcome = pending.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), errors::kOmbrailNetwork) << outcome.error().debug_string();
    EXPECT_EQ(server.requests().size(), before + 1);
    // Empties the store so that the next round starts without an identity.
    ASSERT_TRUE(forget_device_credential(*client));
  }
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

// A 401 on the creation makes the client drop its identity, register and send the same request
// again with the new one. The order of the lines shows that the file is not sent until the second
// creation has succeeded.
TEST_F(OmbrailClientTest, UnauthorisedOnceRegistersOnceMore) {
  store_identity();
  server.enqueue({.status = 401});
  server.enqueue(device_reply(kOtherDeviceId, kOtherDeviceToken));
  enqueue_upload(1);
  const auto outcome = upload(input("x"));
  ASSERT_TRUE(outcome) << outcome.error().debug_string();
  const auto requests = server.requests();
  ASSERT_EQ(request_lines(requests), (std::vector<std::string>{"POST /v1/uploads", "POST /v1/devices",
                                                               "POST /v1/uploads", "PUT " + storage_target(),
                                                               "POST /v1/uploads/" + std::string(kId) + "/complete"}));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kDeviceId + "." + kDeviceToken);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + kOtherDeviceId + "." + kOtherDeviceToken);
  // The repeat must carry the same body; only the credential changes.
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
  // Creation, registration, creation: the second 401 is final, and its message is the one
  // reported.
  EXPECT_EQ(server.requests().size(), 3u);
  // The second identity stays stored.
  EXPECT_EQ(store->entries().at(std::string(kDeviceIdEntry)), kOtherDeviceId);

  // A 403 neither forgets nor repeats.
  server.enqueue({.status = 403});
  const auto forbidden = upload(input("x"));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().code(), errors::kOmbrailAuthUnavailable);
  // One request more than before, so the 403 caused neither a registration nor a repeat.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(store->entries().at(std::string(kDeviceIdEntry)), kOtherDeviceId);
}

// The 401 arrives at the last step, with an identity registered during this same upload.
// Registering again must not restart the upload: the six requests hold one creation and one PUT,
// and only the completion is repeated, with the same checksum.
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

// A stored pair is not held to the lengths demanded of a registration reply: "short-id" and "t" go
// out as they are. The second half removes the id, and the token left alone has to be replaced,
// not paired with the new id.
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

// Sent as it stands, the line break would end the Authorization header and start a header of its
// own. The call must fail before any request, not go out with a shortened value.
TEST_F(OmbrailClientTest, StoredCredentialWithLineBreakNeverReachesTheWire) {
  store->put(std::string(kDeviceIdEntry), "id\r\nX-Injected: 1");
  store->put(std::string(kDeviceTokenEntry), "t");
  const auto deleted = delete_upload(*client, kId);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code(), errors::kOmbrailNetwork);
  EXPECT_TRUE(server.requests().empty());
}

// An id must have 36 bytes and a token 43. The tokens with U+0085 and U+00A0 both have the right
// length, 4 + 2 + 37 bytes, so the control-character rule alone separates them. The tab shows that
// this rule is not applied to the id.
TEST_F(OmbrailClientTest, RegistrationRepliesAreChecked) {
  const std::string token_with_nel = "tok_\xC2\x85" + std::string(37, 'a');   // 43 bytes, U+0085
  const std::string token_with_nbsp = "tok_\xC2\xA0" + std::string(37, 'a');  // 43 bytes, U+00A0
  const std::string id_with_tab = "0f8fad5b-d9cb-469f-a165-70867728950\t";    // 36 bytes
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
      {{.status = 200,
        .body = R"({"deviceId":")" + kDeviceId + R"(","deviceId":"x","deviceToken":")" + kDeviceToken + R"("})"},
       "duplicate field `deviceId`"},
      {{.status = 200, .body = R"({"deviceId":7,"deviceToken":")" + kDeviceToken + R"("})"}, "deviceId"},
      {{.status = 200, .body = "{\"deviceId\":\"\xC3\x28\",\"deviceToken\":\"t\"}"}, "UTF-8"},
      {{.status = 200,
        .body = R"({"deviceId":")" + kDeviceId + R"(","deviceToken":")" + kDeviceToken + R"(",)" + R"("pad":")" +
                std::string(65'536, 'p') + R"("})"},
       "oversized response"},
  };
  // Serves the deletion that follows an accepted registration; a refused one never gets that far
  // and leaves this reply unused.
  server.set_default_reply({.status = 204});
  for (const auto& c : cases) {
    // Cut to 120 bytes because the oversized case has a body of more than 65,536.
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
    // A refused identity must not be stored, not even in part, or later calls would use it as
    // found.
    EXPECT_TRUE(store->entries().empty());
  }
}

TEST_F(OmbrailClientTest, BrokenCreateRepliesStopBeforeTheFileIsOpened) {
  store_identity();
  // Builds a reply whose parts can each be broken alone. Its header map is a parameter, so that
  // one case can add a fifth header.
  const auto create_with = [](std::string id, std::string url, std::string share, OrderedJson headers) {
    return json_reply(201, {{"uploadId", std::move(id)},
                            {"uploadUrl", std::move(url)},
                            {"requiredHeaders", std::move(headers)},
                            {"shareUrl", std::move(share)}});
  };
  const OrderedJson headers = {{"content-type", kMime},
                               {"if-none-match", "*"},
                               {"x-amz-meta-upload-id", kId},
                               {"x-amz-meta-expected-size", "1"}};
  OrderedJson extra_header = headers;
  extra_header["content-length"] = "1";
  // The text cases are cut from this sound body. Dropping its first character removes the opening
  // brace, so a second uploadId can be put in front. Cutting at the first comma removes the
  // uploadId member, which only works while that member comes first.
  const std::string valid = create_reply(1).body;
  const struct {
    const char* label;
    ScriptedReply reply;
    std::string detail;
  } cases[] = {
      {"short id", create_with("AbC123_-xyZ7890", storage_url(), share_url(), headers), "invalid upload id"},
      {"share URL", create_with(std::string(kId), storage_url(), share_url() + "/", headers), "unexpected share URL"},
      {"storage expires 301", create_with(std::string(kId), storage_url("301"), share_url(), headers),
       "unexpected storage URL"},
      {"storage expires 0", create_with(std::string(kId), storage_url("0"), share_url(), headers),
       "unexpected storage URL"},
      {"extra header", create_with(std::string(kId), storage_url(), share_url(), extra_header),
       "unexpected upload headers"},
      {"over the cap", {.status = 201, .body = valid + std::string(65'537 - valid.size(), ' ')}, "oversized response"},
      {"over the cap, chunked",
       {.status = 201, .body = valid + std::string(70'000, ' '), .chunked = true},
       "oversized response"},
      {"not UTF-8", {.status = 201, .body = "{\"uploadId\":\"\xFF\xFE\"}"}, "UTF-8"},
      {"repeated key", {.status = 201, .body = "{\"uploadId\":\"a\"," + valid.substr(1)}, "duplicate field"},
      {"number for text", {.status = 201, .body = R"({"uploadId":16)" + valid.substr(valid.find(','))}, "uploadId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = server.requests().size();
    server.enqueue(c.reply);
    UploadInput missing_file = input("x");
    missing_file.path = dir / "absent.txt";  // would be FILE_READ_ERROR if it were opened
    const auto outcome = upload(missing_file);
    ASSERT_FALSE(outcome);
    // The path names a file that doesn't exist, so this code also proves the order: the reply is
    // checked before the file is touched.
    EXPECT_EQ(outcome.error().code(), errors::kOmbrailInvalidResponse);
    EXPECT_NE(outcome.error().internal_cause().value_or("").find(c.detail), std::string::npos)
        << outcome.error().debug_string();
    EXPECT_EQ(server.requests().size(), before + 1);
  }
  // Not even the event for 0 bytes is sent, since progress begins only after the reply has passed.
  EXPECT_TRUE(progress.events.empty());
}

TEST_F(OmbrailClientTest, UnreadableFileIsAFileReadError) {
  store_identity();
  const auto target = dir.write("real.txt", "x");
  // The link points to a readable file with the expected content, so it can only fail because
  // links themselves are refused.
  std::filesystem::create_symlink(target, dir / "link.txt");
  for (const char* name : {"absent.txt", "link.txt"}) {
    SCOPED_TRACE(name);
    server.enqueue(create_reply(1));
    UploadInput in = input("x");
    in.path = dir / name;
    const auto outcome = upload(in);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), errors::kFileReadError);
    EXPECT_EQ(outcome.error().message(), errors::kFileReadErrorMessage);
    EXPECT_TRUE(outcome.error().internal_cause());
  }
  // The creations went out, but neither round reached the storage: the file is opened before the
  // PUT is sent.
  EXPECT_EQ(request_lines(server.requests()), (std::vector<std::string>{"POST /v1/uploads", "POST /v1/uploads"}));
}

// The status of the storage host is kept in the context, while the message is the fixed one and
// not the XML of the reply. A completion after a refused PUT would announce a file that was never
// stored.
TEST_F(OmbrailClientTest, RefusedStorageUploadIsNotCompleted) {
  store_identity();
  for (int status : {403, 500}) {
    SCOPED_TRACE(status);
    server.enqueue(create_reply(1));
    server.enqueue({.status = status, .body = "<Error/>"});
    const auto outcome = upload(input("x"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), errors::kOmbrailStorageUnavailable);
    EXPECT_EQ(outcome.error().message(), errors::kOmbrailStorageUnavailableMessage);
    EXPECT_TRUE(outcome.error().recoverable());
    EXPECT_EQ(outcome.error().context(), (std::map<std::string, nlohmann::json>{{"status", status}}));
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.target.find("/complete"), std::string::npos);
}

// Once the file is stored, a completion that fails may have made the upload public under
// a link the job never learns: it is deleted once before the error is answered, and a
// deletion that fails is named in the error's internal cause.
TEST_F(OmbrailClientTest, FailureAfterTheFileIsStoredTakesTheUploadDown) {
  const std::string take_down = "DELETE /v1/uploads/" + std::string(kId);
  // A missing cause means that it is not compared. A deletion answered with 404 counts as done, so
  // that row's cause stays plain; only the 503 row gains the take-down suffix after the original
  // detail.
  const struct {
    const char* label;
    ScriptedReply completion;
    ScriptedReply deletion;
    std::string_view code;
    std::optional<std::string> cause;
  } cases[] = {
      {"another share URL", view_reply(share_url("AbC123_-xyZ78902")), {.status = 204}, errors::kOmbrailInvalidResponse,
       "unexpected share URL"},
      {"reply without expiresAt", json_reply(200, {{"shareUrl", share_url()}}), {.status = 404},
       errors::kOmbrailInvalidResponse, "missing field `expiresAt`"},
      {"refused completion", {.status = 500, .body = "{}"}, {.status = 204}, errors::kOmbrailUnavailable, std::nullopt},
      {"refused take-down", view_reply(share_url("AbC123_-xyZ78902")), {.status = 503, .body = "{}"},
       errors::kOmbrailInvalidResponse,
       "unexpected share URL; take-down failed: OMBRAIL_UNAVAILABLE: Ombrail Drop est temporairement indisponible."},
  };
  store_identity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = server.requests().size();
    // The log is shared by the rounds, and the last check looks at its final event, so it has to
    // start each one empty.
    progress.events.clear();
    server.enqueue(create_reply(1));
    server.enqueue({.status = 200});
    server.enqueue(c.completion);
    server.enqueue(c.deletion);
    const auto outcome = upload(input("x"));
    ASSERT_FALSE(outcome);
    // The error of the completion is reported even when the deletion fails as well.
    EXPECT_EQ(outcome.error().code(), c.code);
    if (c.cause) {
      EXPECT_EQ(outcome.error().internal_cause(), c.cause);
    }
    const auto lines = request_lines(server.requests());
    // Creation, PUT, completion and one deletion: a take-down that fails is not tried again.
    ASSERT_EQ(lines.size(), before + 4);
    EXPECT_EQ(lines.back(), take_down);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + kDeviceId + "." + kDeviceToken);
    EXPECT_EQ(progress.events.back().message, "Upload vers Ombrail Drop…");  // no "link created"
  }
}

TEST_F(OmbrailClientTest, CompletionWhoseReplyNeverComesIsTakenDown) {
  // A limit of one second makes the stalled completion time out quickly; the fixture's client
  // would hold the test for 20.
  auto impatient = testing::loopback_ombrail_client(server, authority, store, 1s);
  store_identity();
  server.enqueue(create_reply(1));
  server.enqueue({.status = 200});
  server.enqueue({.stall = true});
  server.enqueue({.status = 204});
  const auto outcome = upload_to_ombrail(*impatient, input("x"), progress.sink(), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), errors::kOmbrailNetwork) << outcome.error().debug_string();
  EXPECT_EQ(request_lines(server.requests()).back(), "DELETE /v1/uploads/" + std::string(kId));
}

// The service reads the completion, carries it out and dies before answering. It is not
// sent again: the job hears of a network failure (and falls back, after taking the
// upload down) instead of a second copy's success.
TEST_F(OmbrailClientTest, CompletionOnAConnectionThatDiesIsSentOnceAndTakenDown) {
  testing::KeepAliveTlsServer dying(authority, testing::ombrail_host_names());
  testing::TestTransportOptions options;
  options.extra_roots_pem = {authority.certificate_pem()};
  // Every host of the service leads to the one server whose connection dies, so the API calls and
  // the PUT are recorded there in a single sequence.
  for (const auto& host : testing::ombrail_host_names()) options.connect_to.push_back(dying.connect_to(host));
  options.request_timeout = 20s;
  auto once = testing::OmbrailTestAccess::make(testing::TestTransportFactory::make(options), store);
  store_identity();
  dying.enqueue_answer(201, create_reply(1).body);
  dying.enqueue_answer(200, "");
  // Stands in the place of the completion's answer. The 204 after it is meant for the deletion,
  // and a completion sent again would appear as an extra line in the comparison below.
  dying.enqueue_reset();
  dying.enqueue_answer(204, "");
  const auto outcome = upload_to_ombrail(*once, input("x"), progress.sink(), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), errors::kOmbrailNetwork) << outcome.error().debug_string();
  const auto requests = dying.requests();
  std::vector<std::string> lines;
  for (const auto& request : requests) lines.push_back(request.line);
  const std::string complete = "POST /v1/uploads/" + std::string(kId) + "/complete";
  EXPECT_EQ(lines, (std::vector<std::string>{"POST /v1/uploads", "PUT " + storage_target(), complete,
                                             "DELETE /v1/uploads/" + std::string(kId)}));
}

// Bodies the client drops (a deletion done, the first 401 before a new registration) are
// never read: one that never ends does not hold the call.
TEST_F(OmbrailClientTest, BodiesThatAreDroppedAreNotRead) {
  store_identity();
  // Declares 1,000 bytes and sends none, so a client that tried to read the body would wait for
  // data that doesn't come.
  const ScriptedReply endless_204 = {.status = 204, .body = "", .declared_length = 1'000};
  const ScriptedReply endless_404 = {.status = 404, .body = "", .declared_length = 1'000};
  const ScriptedReply endless_401 = {.status = 401, .body = "", .declared_length = 1'000};
  // Run on another thread so that a hang shows up as a missed 10-second limit, which is shorter
  // than the client's own 20 seconds.
  auto done = std::async(std::launch::async, [&] {
    server.enqueue(endless_204);
    auto first = delete_upload(*client, kId);
    server.enqueue(endless_404);
    auto second = delete_upload(*client, kId);
    server.enqueue(endless_401);
    server.enqueue(device_reply(kOtherDeviceId, kOtherDeviceToken));
    server.enqueue(view_reply());
    auto renewed = renew_upload(*client, kId, 3600);
    return first && second && renewed;
  });
  const auto status = done.wait_for(10s);
  // Comes before the assertion because the future's destructor waits for its thread, and a thread
  // held by a reply would delay a failing test.
  server.release_held_replies();
  ASSERT_EQ(status, std::future_status::ready) << "a dropped body was read";
  EXPECT_TRUE(done.get());
}

// Only a registration takes the registration's turn: with an identity stored, a call goes
// out while another task's registration is still under way.
TEST_F(OmbrailClientTest, StoredIdentityNeverWaitsForARegistration) {
  server.enqueue({.status = 200, .body = "{", .declared_length = 100});  // held after its first byte
  auto registering = std::async(std::launch::async, [&] { return delete_upload(*client, kId); });
  // A started reply proves that the registration is under way and blocked on the rest of its body.
  // Without this wait the second call could run first and prove nothing.
  ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty() && r[0].reply_started; }, 20s));
  store_identity();  // as stored by another task meanwhile
  server.enqueue({.status = 204});
  auto quick = std::async(std::launch::async, [&] { return delete_upload(*client, "AbC123_-xyZ78902"); });
  const auto status = quick.wait_for(10s);
  server.release_held_replies();
  ASSERT_EQ(status, std::future_status::ready) << "the call waited for the registration";
  // The call succeeds with the stored identity while the registration is still held, so reading
  // the store must not need the lock or turn that a registration takes.
  EXPECT_TRUE(quick.get());
  ASSERT_EQ(registering.wait_for(30s), std::future_status::ready);
}

TEST_F(OmbrailClientTest, TextThatIsNotUtf8IsRefusedBeforeSending) {
  store_identity();
  UploadInput in = input("x");
  // The byte FF never occurs in valid UTF-8, so the JSON body cannot be built. The error arises
  // before the creation request, and it is a serialisation error rather than one of the service.
  in.title = "bad \xFF title";
  const auto outcome = upload(in);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), errors::kSerializationError);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OmbrailClientTest, CancellationBeforeTheStartSendsNothing) {
  std::stop_source source;
  source.request_stop();
  const auto outcome = upload(input("x"), source.get_token());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), errors::kUploadCancelled);
  EXPECT_EQ(outcome.error().message(), errors::kUploadCancelledMessage);
  // No identity is stored in this test, so an empty list also shows that a cancelled job registers
  // no device.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(progress.events.empty());
}

TEST_F(OmbrailClientTest, CancellationDuringTheStorageUploadStopsIt) {
  store_identity();
  const std::string content = random_bytes(4 << 20);
  // The server needs to count the bytes but not keep them: the 4 MiB body is never compared.
  server.record_bodies(false);
  server.enqueue(create_reply(content.size()));
  server.enqueue({.status = 200, .pause_per_piece = 20ms});  // a slow storage
  std::stop_source source;
  auto running = std::async(std::launch::async, [&] { return upload(input(content), source.get_token()); });
  // The token must fire while the body is being sent. Two requests and a first received byte show
  // that the PUT has begun, and the pause between pieces keeps it from finishing before the stop.
  ASSERT_TRUE(
      server.wait_until([](const auto& requests) { return requests.size() == 2 && requests[1].body_bytes > 0; }, 10s));
  source.request_stop();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "the cancel did not end the upload";
  const auto outcome = running.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), errors::kUploadCancelled);
  // Creation and PUT only: a cancelled transfer is neither completed nor followed by a deletion.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(OmbrailClientTest, ConnectionResetDuringTheStorageUploadIsANetworkError) {
  testing::ResettingTlsServer storage(authority, {build::kOmbrailStorageHost}, 64 * 1024);
  testing::TestTransportOptions options;
  options.extra_roots_pem = {authority.certificate_pem()};
  // The API host leads to the scripted server and the storage host to the resetting one, so the
  // creation succeeds and only the transfer breaks. At 8 MiB the body is large enough for the
  // reset to come while it is still being sent.
  options.connect_to = {server.connect_to(build::kOmbrailApiHost), storage.connect_to(build::kOmbrailStorageHost)};
  options.request_timeout = 20s;
  auto resetting_client = testing::OmbrailTestAccess::make(testing::TestTransportFactory::make(options), store);
  store_identity();
  const std::string content = random_bytes(8 << 20);
  server.enqueue(create_reply(content.size()));
  const auto outcome = upload_to_ombrail(*resetting_client, input(content), progress.sink(), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), errors::kOmbrailNetwork) << outcome.error().debug_string();
  EXPECT_EQ(server.requests().size(), 1u);  // no completion
}

// A local fault, not the service's: the job must not fall back on it.
TEST_F(OmbrailClientTest, FileThatChangedSizeIsAFileReadError) {
  store_identity();
  // Covers both directions: with 10 declared the file ends too early, with 3 it holds more than
  // announced.
  for (std::uint64_t declared : {10u, 3u}) {  // the file holds 5 bytes
    SCOPED_TRACE(declared);
    // The reply repeats the declared size, so the header check passes and only reading the file
    // can reveal the difference.
    server.enqueue(create_reply(declared));
    server.enqueue({.status = 200});
    UploadInput in = input("short");
    in.size = declared;
    const auto outcome = upload(in);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), errors::kFileReadError) << outcome.error().debug_string();
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.target.find("/complete"), std::string::npos);
}

// A fault of this process while a sound file streams (here a progress sink that throws,
// on the sending thread for a small file and on the reading thread for a large one) is
// not the file's: not FILE_READ_ERROR, and nothing is completed.
TEST_F(OmbrailClientTest, AFailureBesideASoundFileIsNotAFileReadError) {
  store_identity();
  // The sizes lie on either side of the 1 MiB above which hashing moves to the reading thread, so
  // the exception is thrown on a different thread in each round.
  for (const std::size_t size : {std::size_t{10'000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    // Every request gets the create reply: whether and when the abandoned PUT reaches the
    // server cannot take another request's reply.
    server.set_default_reply(create_reply(size));
    const auto throwing = [](UploadProgress event) {
      // Events run 0, 4096, 8192, so the sink accepts two and throws at the third, with the
      // transfer already under way for both sizes.
      if (event.bytes_sent >= 8192) throw std::runtime_error("the sink failed");
    };
    const auto outcome = upload_to_ombrail(*client, input(random_bytes(size)), throwing, {});
    ASSERT_FALSE(outcome);
    // The exception has to come back as an error result; it must neither escape from the call nor
    // end the process on the reading thread.
    EXPECT_EQ(outcome.error().code(), errors::kBackgroundTaskError) << outcome.error().debug_string();
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.target.find("/complete"), std::string::npos);
}

// Walks through renewal with one client and one store, so each part starts from the identity the
// part before it left. It covers a plain success, one 401 that is recovered, two in a row that are
// not, replies that fail the checks, and a final success.
TEST_F(OmbrailClientTest, Renewal) {
  store_identity();
  const std::string renew_path = "/v1/uploads/" + std::string(kId) + "/renew";

  server.enqueue(view_reply());
  const auto renewed = renew_upload(*client, kId, 86'400);
  ASSERT_TRUE(renewed) << renewed.error().debug_string();
  EXPECT_EQ(*renewed, (UploadView{share_url(), "2026-12-18T09:00:00.5+00:00"}));
  EXPECT_EQ(request_line(server.requests().back()), "POST " + renew_path);
  EXPECT_EQ(server.requests().back().body, R"({"expiresInSeconds":86400})");

  // 401, then a new device, then the second reply's view.
  server.enqueue({.status = 401});
  server.enqueue(device_reply(kOtherDeviceId, kOtherDeviceToken));
  server.enqueue(json_reply(200, {{"shareUrl", share_url()}, {"expiresAt", "later"}}));
  const auto recovered = renew_upload(*client, kId, 3600);
  ASSERT_TRUE(recovered) << recovered.error().debug_string();
  // The text "later" comes through untouched, so the expiry is handed on without being read as a
  // date.
  EXPECT_EQ(recovered->expires_at, "later");

  server.enqueue({.status = 401});
  server.enqueue(device_reply());
  server.enqueue({.status = 401});
  const auto refused = renew_upload(*client, kId, 3600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kOmbrailAuthUnavailable);

  const std::string view = view_reply().body;
  // The first body is a sound view padded with spaces to 65,537 bytes, one past the limit; the
  // last names another upload's link. None of the three may cost the client its identity, as no
  // device reply is enqueued for them.
  const struct {
    const char* label;
    ScriptedReply reply;
    std::string detail;
  } broken[] = {
      {"65,537 bytes", {.status = 200, .body = view + std::string(65'537 - view.size(), ' ')}, "oversized response"},
      {"no expiresAt", json_reply(200, {{"shareUrl", share_url()}}), "missing field `expiresAt`"},
      {"another id", view_reply(share_url("AbC123_-xyZ78902")), "unexpected share URL"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.label);
    server.enqueue(c.reply);
    const auto result = renew_upload(*client, kId, 3600);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kOmbrailInvalidResponse);
    EXPECT_NE(result.error().internal_cause().value_or("").find(c.detail), std::string::npos)
        << result.error().debug_string();
  }
  // A good reply after the broken ones still renews, so a refused reply leaves the client usable.
  server.enqueue(view_reply());
  const auto exact = renew_upload(*client, kId, 3600);
  EXPECT_TRUE(exact) << exact.error().debug_string();
}

TEST_F(OmbrailClientTest, InvalidStoredIdsSendNothing) {
  // The first id has 15 bytes. The other two have the required 16 and fail only for their
  // characters: a slash in the id would change the path of the request, and "../" could lead it to
  // another endpoint.
  for (std::string_view id : {"AbC123_-xyZ7890", "AbC123_-xyZ7890/", "../v1/devices/xx"}) {
    SCOPED_TRACE(id);
    const auto renewed = renew_upload(*client, id, 3600);
    const auto deleted = delete_upload(*client, id);
    for (const auto* error : {&renewed.error(), &deleted.error()}) {
      EXPECT_EQ(error->code(), errors::kOmbrailInvalidResponse);
      EXPECT_EQ(error->internal_cause(), "invalid upload id");
    }
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(store->calls().empty());  // not even a look at the identity
}

TEST_F(OmbrailClientTest, TwoFirstCallsAtOnceRegisterOneDevice) {
  ScriptedReply slow_registration = device_reply();
  slow_registration.delay = 300ms;  // the second call arrives while the first registers
  server.enqueue(slow_registration);
  server.set_default_reply({.status = 204});
  auto first = std::async(std::launch::async, [&] { return delete_upload(*client, kId); });
  // The second call starts only after the registration has reached the server, so the two are
  // certain to overlap during its delay.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  auto second = std::async(std::launch::async, [&] { return delete_upload(*client, "AbC123_-xyZ78902"); });
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  const auto lines = request_lines(server.requests());
  // The second caller must wait for the first and then use its identity. Two registrations would
  // leave one device's credential overwritten in the store.
  EXPECT_EQ(std::ranges::count(lines, std::string("POST /v1/devices")), 1) << ::testing::PrintToString(lines);
  for (const auto& request : server.requests()) {
    if (request.method == "DELETE") {
      EXPECT_EQ(request.header("Authorization"), "Bearer " + kDeviceId + "." + kDeviceToken);
    }
  }
}

// Writing and reading fail in turn. Both give the store's own error, and a pair that was saved by
// half is rolled back so that no id is left without its token.
TEST_F(OmbrailClientTest, CredentialStoreFailures) {
  using Operation = testing::MemoryCredentialStore::Operation;
  server.set_default_reply({.status = 204});

  // The token cannot be stored: the id goes again, and the next call registers afresh.
  store->fail(Operation::kSet, std::string(kDeviceTokenEntry));
  server.enqueue(device_reply());
  const auto failed = delete_upload(*client, kId);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), errors::kCredentialStoreError);
  EXPECT_TRUE(store->entries().empty());
  store->stop_failing();
  server.enqueue(device_reply());
  ASSERT_TRUE(delete_upload(*client, kId));
  EXPECT_EQ(store->entries().size(), 2u);

  // The identity cannot be read: nothing is sent.
  const std::size_t sent = server.requests().size();
  // Without an entry name the failure covers reads of both entries. The identity is stored by now,
  // and a store that cannot be read must not be taken for an empty one, since that would register
  // a new device.
  store->fail(Operation::kGet);
  const auto unreadable = delete_upload(*client, kId);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), errors::kCredentialStoreError);
  EXPECT_EQ(server.requests().size(), sent);
}

// Construction fails early on a bad base or a missing transport, so no client exists that could
// send a credential to the wrong place. The right host over plain http is refused just like
// another host over https.
TEST(OmbrailClientConstruction, BaseAndTransportAreChecked) {
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  const struct {
    std::string base;
    std::string detail;
  } bases[] = {
      {"http://" + std::string(build::kOmbrailApiHost), "untrusted API base URL"},
      {"https://elsewhere.invalid", "untrusted API base URL"},
  };
  for (const auto& c : bases) {
    SCOPED_TRACE(c.base);
    const auto made = testing::OmbrailTestAccess::create(c.base, http::HttpsTransport::create(), store);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code(), errors::kOmbrailInvalidResponse);
    EXPECT_EQ(made.error().internal_cause(), c.detail);
  }
  // The transport arrives as a result, so its failure can be passed in directly. It becomes a
  // recoverable error of the service, with the transport's own text kept as the internal cause.
  const auto no_transport = testing::OmbrailTestAccess::create(
      std::string("https://") + build::kOmbrailApiHost,
      http::transport_failure(http::TransportErrorKind::kOther, "no TLS backend"), store);
  ASSERT_FALSE(no_transport);
  EXPECT_EQ(no_transport.error().code(), errors::kOmbrailUnavailable);
  EXPECT_EQ(no_transport.error().message(), errors::kOmbrailClientStartMessage);
  EXPECT_TRUE(no_transport.error().recoverable());
  EXPECT_EQ(no_transport.error().internal_cause(), "no TLS backend");

  // Uses the ordinary construction path without test options. Only the building of a URL is
  // checked, so nothing is sent.
  const auto client = new_ombrail_client(store);
  ASSERT_TRUE(client) << client.error().debug_string();
  const auto renew = api_url(**client, "/v1/uploads/AbC123_-xyZ78901/renew");
  ASSERT_TRUE(renew);
  EXPECT_EQ(renew->text(), "https://" + std::string(build::kOmbrailApiHost) + "/v1/uploads/AbC123_-xyZ78901/renew");
}

}  // namespace
}  // namespace kestrum
