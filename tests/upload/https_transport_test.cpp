// The transport against real TLS on loopback: a scripted server with a certificate made
// at test time, reached under a real-looking host name through CURLOPT_CONNECT_TO.
#include "upload/http/https_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "support/keep_alive_tls_server.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"
#include "support/test_transport.h"
#include "support/thread_state.h"
#include "upload/loopback_connect_proxy.h"

namespace kestrum::http {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedReply;

// The .test domain is reserved for testing and does not exist in public DNS. Requests reach the
// loopback server through a connect_to entry or, in one test, a proxy.
constexpr std::string_view kHost = "service.kestrum.test";

// The path is joined directly to the host, so it must begin with a slash. The parse result is
// dereferenced unchecked: pass only text that makes a valid URL.
Url url(std::string_view path) { return *Url::parse("https://" + std::string(kHost) + std::string(path)); }

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Varied content
// also exposes chunks that were swapped or sent twice, which a run of one letter would hide.
std::string random_bytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// What the transport showed the chunk observer.
struct Chunks {
  std::vector<std::size_t> sizes;
  std::string bytes;

  // The observer keeps a pointer to this object, so the object must stay in place until the
  // request using it has ended.
  ChunkObserver observer() {
    return [this](std::span<const std::byte> chunk) {
      sizes.push_back(chunk.size());
      bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    };
  }
};

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment {
 public:
  // Each name is saved before it is changed; a value of nullopt removes the variable. The old
  // value is copied into a string because setenv may invalidate the pointer getenv returned. The
  // names are kept as bare pointers and must outlive the object, as literals do.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name);
      saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
      value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
  }
  // Restores in the order of saving, so the names given must differ. For a name listed twice, the
  // second saved value is the first new one, and that would be what remains.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Some outcomes need the client to reach a point (the reply headers read) before a deadline
// or a cancel, which a loaded machine can delay. `attempt` runs with a growing margin and
// answers false when the client was not there in time; only a fault fails every try.
void with_growing_margin(const std::function<bool(std::chrono::milliseconds)>& attempt) {
  for (const auto margin : {250ms, 1'000ms, 4'000ms}) {
    if (attempt(margin)) return;
  }
  ADD_FAILURE() << "the client never reached the reply headers in time, whatever the margin";
}

class HttpsTransportTest : public ::testing::Test {
 protected:
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer server{authority, {std::string(kHost)}};
  testing::TempDir dir;
  // Its initializer calls make_transport(), which reads the authority and the server, so this
  // member must stay below both of them.
  std::shared_ptr<HttpsTransport> transport = make_transport();

  // Both time-outs long enough for any healthy exchange, short enough that a transfer waiting
  // where it should not shows up as kTimeout instead of hanging the suite. The connect timer
  // stays armed after connecting, so it too lies past the bound the cancel tests allow.
  std::shared_ptr<HttpsTransport> make_transport() {
    testing::TestTransportOptions options;
    options.extra_roots_pem = {authority.certificate_pem()};
    options.connect_to = {server.connect_to(kHost)};
    options.connect_timeout = 20s;
    options.request_timeout = 20s;
    return testing::TestTransportFactory::make(options);
  }

  // `length` is what the request will declare; it is separate from the content so that a test can
  // make the two disagree. The file is opened here, before the request is sent.
  FileBody file_body(std::string_view content, std::uint64_t length, ChunkObserver observer = {},
                     bool read_ahead = false) {
    auto file = UploadFile::open(dir.write("upload.bin", content));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(file) << file.error();
    return FileBody{std::move(*file), length, std::move(observer), read_ahead};
  }

  // The default token has no source behind it, so a request sent without one cannot be cancelled.
  TransportResult<HttpReply> send(HttpRequest request, std::stop_token cancel = {}) {
    return transport->send(std::move(request), std::move(cancel));
  }
};

TEST_F(HttpsTransportTest, JsonRequestAndReplyRoundTrip) {
  server.enqueue({.status = 201, .headers = {{"X-Reply", "yes"}}, .body = R"({"deviceId":"d"})"});
  auto reply = send({.method = HttpMethod::kPost,
                     .url = url("/v1/devices?x=1"),
                     .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer id.token"}},
                     .body = BytesBody{"{}"}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 201);
  // Sent as X-Reply and asked for as x-reply: the lookup ignores case.
  EXPECT_EQ(reply->header("x-reply"), std::optional<std::string_view>("yes"));
  // The body {"deviceId":"d"} is 16 bytes long, and the length is the one the server declared, not
  // a count of what was read.
  EXPECT_EQ(reply->declared_length, std::optional<std::uint64_t>(16));
  ASSERT_TRUE(reply->body);
  EXPECT_EQ(*reply->body, R"({"deviceId":"d"})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/devices?x=1");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.header("User-Agent"), "Kestrum/0.1.0");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer id.token");
  EXPECT_EQ(request.header("Host"), std::string(kHost));
  EXPECT_EQ(request.header("Expect"), std::nullopt);
}

TEST_F(HttpsTransportTest, MethodsAndBodiesGoOutAsAsked) {
  ASSERT_TRUE(send({.method = HttpMethod::kDelete,
                    .url = url("/contents"),
                    .headers = {{"Content-Type", "application/json"}},
                    .body = BytesBody{R"({"contentsId":"c"})"}}));
  // No body at all, which for a POST must still go out with a Content-Length of 0.
  ASSERT_TRUE(send({.method = HttpMethod::kPost, .url = url("/empty")}));
  ASSERT_TRUE(send({.method = HttpMethod::kGet, .url = url("/page")}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].body, R"({"contentsId":"c"})");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);  // no form-data label added
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].header("Content-Type"), std::nullopt);
}

TEST_F(HttpsTransportTest, RedirectIsReturnedNotFollowed) {
  // The target is the same host, which the server would answer. A client that followed the
  // redirect would therefore show up as a second request in the count below.
  server.enqueue({.status = 302, .headers = {{"Location", "https://service.kestrum.test/elsewhere"}}, .body = ""});
  auto reply = send({.method = HttpMethod::kPost, .url = url("/v1/uploads"), .body = BytesBody{"{}"}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->header("Location"), std::optional<std::string_view>("https://service.kestrum.test/elsewhere"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpsTransportTest, ReplyCapIsJudgedOnTheDeclaredLengthThenOnTheBytes) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<std::size_t> accepted_size;  // none: kReplyTooLarge
  };
  const std::string cap(kReplyCapBytes, 'a');
  // The cap is 65,536 bytes. A declared length above it is refused from the headers alone; without
  // one the bytes are counted, and byte 65,537 is the first too many.
  const Case cases[] = {
      {"declared 65,536", {.body = cap}, kReplyCapBytes},
      // Nothing follows the headers: reading the body would wait for the time-out.
      {"declared 65,537, body never sent", {.body = "", .declared_length = kReplyCapBytes + 1}, std::nullopt},
      {"undeclared 65,536", {.body = cap, .chunked = true}, kReplyCapBytes},
      {"undeclared 70,000", {.body = std::string(70'000, 'b'), .chunked = true}, std::nullopt},
      // The rest never comes: the transfer must end at byte 65,537, not wait for more.
      {"undeclared 65,537 then silence", {.body = cap + "c", .chunked = true, .stall_after_body = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.reply);
    auto reply = send({.url = url("/reply")});
    // Going over the cap does not fail the request. Status and headers still come back, and just
    // the body holds an error, so a caller can act on the status.
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    if (c.accepted_size) {
      ASSERT_TRUE(reply->body) << reply->body.error().text;
      EXPECT_EQ(reply->body->size(), *c.accepted_size);
    } else {
      ASSERT_FALSE(reply->body);
      EXPECT_EQ(reply->body.error().kind, TransportErrorKind::kReplyTooLarge) << reply->body.error().text;
    }
  }
}

TEST_F(HttpsTransportTest, IgnoredReplyBodyIsNeverRead) {
  // A million bytes are declared and none sent. Reading would wait for the time-out, and judging
  // the length would report kReplyTooLarge; an ignored body does neither and comes back empty.
  server.enqueue({.status = 403, .body = "", .declared_length = 1'000'000});
  auto reply = send({.method = HttpMethod::kPut,
                     .url = url("/bucket/object"),
                     .body = file_body("data", 4),
                     .reply_body = ReplyBody::kIgnore});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 403);
  ASSERT_TRUE(reply->body);
  EXPECT_EQ(*reply->body, "");
}

TEST_F(HttpsTransportTest, UnwantedReplyBodiesAreNeverRead) {
  // Bodies that would hold the call until the time-out: a declared length (under the cap)
  // never sent.
  const BodyWanted only_ok = [](std::uint16_t status) { return status == 200; };
  for (int status : {204, 404, 401}) {
    SCOPED_TRACE(status);
    server.enqueue({.status = status, .body = "", .declared_length = 1'000});
    auto reply = send({.method = HttpMethod::kDelete, .url = url("/v1/uploads/x"), .read_body_if = only_ok});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, status);
    ASSERT_TRUE(reply->body) << reply->body.error().text;
    EXPECT_EQ(*reply->body, "");
  }
  // The counterpart: for the wanted status the same predicate lets the body through, so the empty
  // bodies above come from the predicate's answer.
  server.enqueue({.status = 200, .body = R"({"kept":true})"});
  auto wanted = send({.method = HttpMethod::kDelete, .url = url("/v1/uploads/x"), .read_body_if = only_ok});
  ASSERT_TRUE(wanted && wanted->body);
  EXPECT_EQ(*wanted->body, R"({"kept":true})");
}

// A server that dies after reading a request, before answering: libcurl would send the
// request again on a new connection whenever the first one had been reused, and the
// service may have carried out the first copy. Each request has a connection of its own
// and goes out once.
TEST_F(HttpsTransportTest, RequestOnAConnectionThatDiesIsNeverSentAgain) {
  const struct {
    const char* label;
    HttpMethod method;
    std::optional<std::string> json;
  } cases[] = {
      {"POST with a JSON body", HttpMethod::kPost, R"({"checksumSha256":"ab"})"},
      {"DELETE without a body", HttpMethod::kDelete, std::nullopt},
      {"DELETE with a JSON body", HttpMethod::kDelete, R"({"contentsId":"c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new server for each row, so that its log starts empty and the request counts below hold
    // for every row.
    testing::KeepAliveTlsServer dying(authority, {std::string(kHost)});
    testing::TestTransportOptions options;
    options.extra_roots_pem = {authority.certificate_pem()};
    options.connect_to = {dying.connect_to(std::string(kHost))};
    options.request_timeout = 20s;
    const auto once = testing::TestTransportFactory::make(options);
    // The answers are used in order: the first request succeeds, which gives the client a
    // connection it could reuse, and the second meets the reset.
    dying.enqueue_answer(200);
    dying.enqueue_reset();
    // Builds a new request on each call, because sending consumes the one it is given.
    const auto request = [&] {
      HttpRequest out{.method = c.method, .url = url("/v1/uploads/AbC123_-xyZ78901/complete")};
      if (c.json) {
        out.headers.push_back({"Content-Type", "application/json"});
        out.body = BytesBody{*c.json};
      }
      return out;
    };
    auto first = once->send(request());
    ASSERT_TRUE(first) << first.error().text;
    auto second = once->send(request());
    ASSERT_FALSE(second) << "status " << second->status;
    // Where the reset is noticed depends on timing: while the request is still being written or
    // while the reply is awaited. Both are accepted.
    EXPECT_TRUE(second.error().kind == TransportErrorKind::kReceive || second.error().kind == TransportErrorKind::kSend)
        << second.error().text;
    const auto requests = dying.requests();
    // Two and not three: the first request and a single copy of the second. A silent retry would
    // appear here.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].connection, requests[0].connection);
    EXPECT_EQ(requests[1].body, c.json.value_or(""));
    // The next request goes out as usual.
    auto third = once->send(request());
    // With both scripted answers used up, the server replies normally again, so the transport has
    // not been left unusable by the failure.
    ASSERT_TRUE(third) << third.error().text;
    EXPECT_EQ(dying.requests().size(), 3u);
  }
}

TEST_F(HttpsTransportTest, TimeLimitOfARequestIsTighterThanTheTransports) {
  server.set_default_reply({.stall = true});
  auto bounded = std::async(std::launch::async, [&] {
    // The fixture's transport allows 20 s and this request 300 ms; the shorter limit must win.
    return send({.url = url("/silent"), .time_limit = std::chrono::milliseconds(300)});
  });
  // Ten seconds lies between the two limits. Being ready by then shows that the request's own
  // limit ended the call, not the transport's.
  ASSERT_EQ(bounded.wait_for(10s), std::future_status::ready) << "the request outlived its time limit";
  const auto reply = bounded.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::kTimeout) << reply.error().text;
}

TEST_F(HttpsTransportTest, ServerCertificatesAreChecked) {
  // Signed by an authority the transport does not trust.
  testing::TestCertificateAuthority stranger("Stranger Root");
  // This server has the right host name but the wrong signer. The second half turns that round, so
  // that each check is tested with the other one satisfied.
  testing::ScriptedHttpsServer impostor(stranger, {std::string(kHost)});
  auto refused = testing::loopback_transport(impostor, authority)->send({.url = url("/")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TransportErrorKind::kTls) << refused.error().text;

  // Trusted authority, but the certificate names another host.
  testing::TestTransportOptions options;
  options.extra_roots_pem = {authority.certificate_pem()};
  options.connect_to = {server.connect_to("other.kestrum.test")};
  auto mismatch =
      testing::TestTransportFactory::make(options)->send({.url = *Url::parse("https://other.kestrum.test/")});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, TransportErrorKind::kTls) << mismatch.error().text;
  // Both connections failed in the TLS handshake, so no request, and none of its headers, had been
  // sent to either server.
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_TRUE(server.requests().empty());
}

// Every request has a connection of its own; the ones after the first resume the TLS
// session of an earlier one (the same transport only), instead of a full handshake each.
TEST_F(HttpsTransportTest, LaterConnectionsOfATransportResumeItsTlsSession) {
  const auto ask = [&](HttpsTransport& through) {
    auto reply = through.send({.url = url("/v1/uploads/u")});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
  };
  // Sent one after the other: a session can be resumed only once an earlier connection has
  // delivered it. The order also fixes which log entry belongs to which request.
  for (int i = 0; i < 3; ++i) ask(*transport);
  ask(*make_transport());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].resumed_tls_session);
  EXPECT_TRUE(requests[1].resumed_tls_session);
  EXPECT_TRUE(requests[2].resumed_tls_session);
  EXPECT_FALSE(requests[3].resumed_tls_session);  // another transport starts afresh
}

// OpenSSL's and curl's variables must not add trust to the built-in roots.
TEST_F(HttpsTransportTest, EnvironmentDoesNotChangeTrust) {
  const auto bundle = dir.write("ca.pem", authority.certificate_pem());
  // Set before the transport is built, so that a read of these variables is caught whether it
  // happens at creation or while sending.
  const ScopedEnvironment environment{
      {"SSL_CERT_FILE", bundle.string()}, {"CURL_CA_BUNDLE", bundle.string()}, {"SSL_CERT_DIR", dir.path().string()}};
  testing::TestTransportOptions options;
  // The authority is left out of extra_roots_pem on purpose. The environment is then the one place
  // it could be trusted from, and a successful request would show that it was used.
  options.connect_to = {server.connect_to(kHost)};
  auto reply = testing::TestTransportFactory::make(options)->send({.url = url("/")});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::kTls) << reply.error().text;
}

// The user's proxy only carries the tunnel: the request still goes to the real host name,
// whose certificate is checked, and the reply is read as without a proxy.
TEST_F(HttpsTransportTest, ProxyFromTheEnvironmentCarriesATunnelToTheRealHost) {
  testing::LoopbackConnectProxy proxy(server.port());
  server.enqueue({.status = 201, .body = R"({"via":"proxy"})"});
  testing::TestTransportOptions options;
  // There is no connect_to entry here, so it is the proxy that leads this host name to the
  // loopback server.
  options.extra_roots_pem = {authority.certificate_pem()};
  options.use_environment_proxy = true;
  // The other proxy variables are removed so that the machine's own settings cannot choose another
  // proxy or, through no_proxy, go round this one.
  const ScopedEnvironment environment{{"https_proxy", proxy.address()}, {"HTTPS_PROXY", std::nullopt},
                                      {"all_proxy", std::nullopt},      {"ALL_PROXY", std::nullopt},
                                      {"no_proxy", std::nullopt},       {"NO_PROXY", std::nullopt}};
  auto reply = testing::TestTransportFactory::make(options)->send({.url = url("/v1/devices")});

  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 201);
  ASSERT_TRUE(reply->body) << reply->body.error().text;
  EXPECT_EQ(*reply->body, R"({"via":"proxy"})");
  // The tunnel was requested for the real name and port 443, not for the loopback address behind
  // the proxy.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{std::string(kHost) + ":443"});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), std::string(kHost));
}

TEST_F(HttpsTransportTest, StalledReplyEndsAtTheRequestTimeout) {
  // The default reply, so that a request timed out before it reached the server leaves
  // no stall queued for the next one.
  server.set_default_reply({.stall = true});
  // The 300 ms passed here is the limit for the whole request, and it runs out while the client is
  // still waiting for headers.
  auto silent = testing::loopback_transport(server, authority, 300ms)->send({.url = url("/silent")});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, TransportErrorKind::kTimeout) << silent.error().text;

  // Headers in, body stuck: the reply comes back with the body's failure.
  with_growing_margin([&](std::chrono::milliseconds margin) {
    server.enqueue({.body = "12345", .declared_length = 10});
    // The limits are four times the margin: 1 s, 4 s and 16 s. Five of the ten declared bytes
    // arrive, so a client that has the headers can only wait for the rest until its limit.
    auto half = testing::loopback_transport(server, authority, 4 * margin)->send({.url = url("/half")});
    if (!half && half.error().kind == TransportErrorKind::kTimeout) return false;  // before the headers
    EXPECT_TRUE(half) << half.error().text;
    // The failure was recorded on the line above. Answering true ends the tries, since a larger
    // margin would not cure it.
    if (!half) return true;
    EXPECT_EQ(half->status, 200);
    // A body that was read in full maps to kOther here, so it fails the comparison instead of
    // having its missing error read.
    EXPECT_EQ(half->body ? TransportErrorKind::kOther : half->body.error().kind, TransportErrorKind::kTimeout);
    return true;
  });
}

TEST_F(HttpsTransportTest, ConnectionRefusedIsAConnectError) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is 0, so the system picks a free one and getsockname reads it back.
  // The socket stays open during the request so that no other program can take the port and
  // answer.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Bound but not listening: connections to it are refused.
  testing::TestTransportOptions options;
  // The entry has the form host:port:address:port. No extra root is added, because the connection
  // fails before TLS begins.
  options.connect_to = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
  auto reply = testing::TestTransportFactory::make(options)->send({.url = url("/")});
  ::close(listener);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::kConnect) << reply.error().text;
}

TEST_F(HttpsTransportTest, StreamedFileArrivesExactlyInChunksWithOneObserverCallEach) {
  // A size that ends in a partial chunk, 3 x 4096 + 1000 = 13,288 bytes, and an empty file.
  for (const std::size_t size : {std::size_t{3 * 4096 + 1000}, std::size_t{0}}) {
    SCOPED_TRACE(size);
    const std::string content = random_bytes(size);
    Chunks chunks;
    auto reply = send({.method = HttpMethod::kPut,
                       .url = url("/bucket/uploads/id"),
                       .headers = {{"content-type", "application/octet-stream"}, {"if-none-match", "*"}},
                       .body = file_body(content, size, chunks.observer())});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);

    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "PUT");
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not thousands of
    // binary bytes.
    EXPECT_TRUE(request.body == content) << "the server received other bytes";
    EXPECT_TRUE(request.body_complete);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    EXPECT_EQ(request.header("if-none-match"), "*");
    EXPECT_TRUE(chunks.bytes == content);
    // An empty file gives no observer call at all, rather than one call with an empty chunk.
    const std::vector<std::size_t> expected_sizes =
        size == 0 ? std::vector<std::size_t>() : std::vector<std::size_t>{4096, 4096, 4096, 1000};
    EXPECT_EQ(chunks.sizes, expected_sizes);
  }
}

TEST_F(HttpsTransportTest, LargeUploadIsStreamedWithoutAnExpectPause) {
  // Over the size at which libcurl would otherwise ask for 100 Continue.
  const std::string content = random_bytes(3 * 1024 * 1024 + 17);
  Chunks chunks;
  auto reply = send(
      {.method = HttpMethod::kPut, .url = url("/big"), .body = file_body(content, content.size(), chunks.observer())});
  ASSERT_TRUE(reply) << reply.error().text;
  const auto request = server.requests().back();
  EXPECT_EQ(request.header("Expect"), std::nullopt);
  EXPECT_EQ(request.body_bytes, content.size());
  EXPECT_TRUE(request.body == content);
  // The division rounds up: 3 MiB is 768 full chunks and the 17 extra bytes make one more, 769 in
  // all.
  EXPECT_EQ(chunks.sizes.size(), (content.size() + 4095) / 4096);
  EXPECT_LE(*std::max_element(chunks.sizes.begin(), chunks.sizes.end()), kUploadChunkBytes);
}

TEST_F(HttpsTransportTest, MultipartFormCarriesOneFilePartWithItsTotalLength) {
  const std::string content = random_bytes(10'000, 3);
  Chunks chunks;
  // The file name holds accented letters, quotes and a line break, the characters that could upset
  // the header line it is placed in.
  auto reply = send({.method = HttpMethod::kPost,
                     .url = url("/uploadfile"),
                     .body = MultipartFileBody{"file", "r\xC3\xA9sum\xC3\xA9 \"v2\"\r\n.txt", "text/plain",
                                               file_body(content, content.size(), chunks.observer())}});
  ASSERT_TRUE(reply) << reply.error().text;

  const auto request = server.requests().back();
  EXPECT_TRUE(request.body_complete);
  ASSERT_EQ(request.parts.size(), 1u);
  const auto& part = request.parts[0];
  EXPECT_EQ(part.name, "file");
  // Quotes, CR and LF cannot break out of the part's header: they are percent-escaped.
  EXPECT_EQ(part.file_name, "r\xC3\xA9sum\xC3\xA9 %22v2%22%0D%0A.txt");
  EXPECT_EQ(part.content_type, "text/plain");
  EXPECT_TRUE(part.content == content);

  // The declared total is exactly the form's framing around the file.
  const auto content_type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(content_type.starts_with(prefix)) << content_type;
  const std::string boundary = content_type.substr(prefix.size());
  // The text before and after the file joined into one string, as just its length is needed. The
  // file name counts in its escaped form, where each quote, CR and LF takes three bytes.
  const std::string framing = "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"r\xC3\xA9sum\xC3\xA9 %22v2%22%0D%0A.txt\"\r\n"
                              "Content-Type: text/plain\r\n\r\n" +
                              "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(request.header("Content-Length"), std::to_string(framing.size() + content.size()));
  EXPECT_EQ(request.header("Expect"), std::nullopt);
  // The observer sees the 10,000 bytes of the file alone, 4096 + 4096 + 1808, and nothing of the
  // framing around them.
  EXPECT_EQ(chunks.sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
  EXPECT_TRUE(chunks.bytes == content);
}

// On the sending thread or read ahead on a thread of its own, every chunk is shown to the
// observer before any of its bytes can reach the server: the server never holds more than the
// chunks observed before.
TEST_F(HttpsTransportTest, EveryChunkIsObservedBeforeItIsHandedOver) {
  server.record_bodies(false);
  // 256 full chunks and a last one of 5 bytes.
  const std::string content = random_bytes(1024 * 1024 + 5);  // many reading buffers, a short last chunk
  for (const bool read_ahead : {false, true}) {
    SCOPED_TRACE(read_ahead ? "read ahead" : "on the sending thread");
    Chunks chunks;
    const std::size_t before = server.requests().size();  // this request's place in the log
    std::vector<std::uint64_t> received_before;           // by the server, as each chunk was observed
    // Notes how much the server holds at the moment a chunk is shown, before the chunk is
    // recorded. With read-ahead this runs on another thread; the vectors are looked at only after
    // send() has returned.
    ChunkObserver observer = [&, record = chunks.observer()](std::span<const std::byte> chunk) {
      const auto requests = server.requests();
      // Before the server has logged this request the list is no longer than `before`, and the
      // count is then 0.
      received_before.push_back(requests.size() > before ? requests[before].body_bytes : 0);
      record(chunk);
    };
    auto reply = send({.method = HttpMethod::kPut,
                       .url = url("/big"),
                       .body = file_body(content, content.size(), observer, read_ahead)});
    ASSERT_TRUE(reply) << reply.error().text;
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().body_bytes, content.size());
    EXPECT_TRUE(chunks.bytes == content) << "chunks were observed out of order or changed";
    ASSERT_EQ(received_before.size(), chunks.sizes.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < chunks.sizes.size(); ++i) {
      // `offset` is the sum of the chunks before this one. When the first is observed the server
      // may hold nothing, at the second at most 4096 bytes, and so on. Equality is allowed, since
      // all earlier chunks may have arrived already.
      EXPECT_LE(received_before[i], offset) << "chunk " << i << " was observed after bytes past its start were sent";
      offset += chunks.sizes[i];
    }
  }
}

// Read-ahead pays a thread and its buffers: bodies of at most 1 MiB are observed on the
// sending thread (the caller's) all the same, larger ones on the reading thread.
TEST_F(HttpsTransportTest, OnlyBodiesPastOneMebibyteAreReadAhead) {
  server.record_bodies(false);
  const struct {
    std::size_t size;
    // The limit is inclusive: 1,048,576 bytes stay on the caller's thread and one byte more moves
    // the reading to another.
    bool on_the_callers_thread;
  } cases[] = {{4096, true}, {1024 * 1024, true}, {1024 * 1024 + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content = random_bytes(c.size);
    std::set<std::thread::id> threads;
    const auto observer = [&](std::span<const std::byte>) { threads.insert(std::this_thread::get_id()); };
    auto reply = send({.method = HttpMethod::kPut,
                       .url = url("/bucket"),
                       .body = file_body(content, content.size(), observer, /*read_ahead=*/true)});
    ASSERT_TRUE(reply) << reply.error().text;
    // One thread must have seen all the chunks, which also makes the dereference of begin() below
    // valid.
    ASSERT_EQ(threads.size(), 1u);
    // send() is called from the test's own thread, so this comparison tells whether the observer
    // ran there or on the reading thread.
    EXPECT_EQ(*threads.begin() == std::this_thread::get_id(), c.on_the_callers_thread);
  }
}

TEST_F(HttpsTransportTest, FileThatDoesNotMatchItsDeclaredLengthFailsTheRequest) {
  // Past 1 MiB, so that the read-ahead mode really reads on its own thread.
  const std::string content = random_bytes(1'300'000);
  const struct {
    const char* name;
    bool observed;
    bool read_ahead;
  } modes[] = {{"unobserved", false, false}, {"observed", true, false}, {"observed ahead", true, true}};
  for (const auto& mode : modes) {
    // Ten bytes more than the file has, one byte fewer, and zero. With zero nothing needs to be
    // read for the body, yet the content left in the file must still be noticed.
    for (const std::uint64_t declared : {std::uint64_t{1'300'010}, std::uint64_t{1'299'999}, std::uint64_t{0}}) {
      SCOPED_TRACE(::testing::Message() << mode.name << " " << declared);
      Chunks chunks;
      auto reply = send(
          {.method = HttpMethod::kPut,
           .url = url("/bucket"),
           .body = file_body(content, declared, mode.observed ? chunks.observer() : ChunkObserver{}, mode.read_ahead)});
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, TransportErrorKind::kBodySource) << reply.error().text;
    }
  }
}

// The observer's fault is this process's, not the file's: it must not read as a file error.
TEST_F(HttpsTransportTest, ObserverThatThrowsFailsTheRequest) {
  const std::string content = random_bytes(1'200'000);  // past 1 MiB: read ahead on a thread of its own
  for (const bool read_ahead : {false, true}) {
    SCOPED_TRACE(read_ahead ? "read ahead" : "on the sending thread");
    std::size_t calls = 0;
    const auto observer = [&](std::span<const std::byte>) {
      // The file makes 293 chunks, so the twentieth call falls well inside the transfer, after
      // some chunks have been accepted.
      if (++calls == 20) throw std::runtime_error("no more");
    };
    auto reply = send({.method = HttpMethod::kPut,
                       .url = url("/bucket"),
                       .body = file_body(content, content.size(), observer, read_ahead)});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, TransportErrorKind::kBodyLocal) << reply.error().text;
    // The count stops at 20: once the observer has thrown it is not called again.
    EXPECT_EQ(calls, 20u);
    // How far the request got depends on timing. It may not have been logged at all, but if it
    // was, its body must be incomplete.
    EXPECT_TRUE(server.requests().empty() || !server.requests().back().body_complete);
  }
}

TEST_F(HttpsTransportTest, UnreadableFilesAreRefusedWhenOpened) {
  EXPECT_FALSE(UploadFile::open(dir / "missing.bin"));
  const auto target = dir.write("target.bin", "x");
  // The link leads to a readable file, so the refusal is for being a link. The last line of the
  // test opens the same file by its own name.
  std::filesystem::create_symlink(target, dir / "link.bin");
  EXPECT_FALSE(UploadFile::open(dir / "link.bin"));
  // Opening a pipe that has no writer normally blocks. The call must come back with a refusal
  // instead of hanging.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(UploadFile::open(dir / "pipe"));
  EXPECT_FALSE(UploadFile::open(dir.path()));
  EXPECT_TRUE(UploadFile::open(target));
}

TEST_F(HttpsTransportTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    // A function and not a ready request, because the multipart rows hold an open file, which is
    // made when the row runs and consumed by sending.
    std::function<HttpRequest()> request;
    TransportErrorKind kind;
  };
  const auto with_header = [](std::string name, std::string value) {
    // Captures copies: `name` and `value` are parameters and are gone by the time the row is run.
    return [=] { return HttpRequest{.url = url("/"), .headers = {{name, value}}}; };
  };
  // Besides malformed text, this covers names the transport sets itself, Host, Content-Length and
  // Expect, matched in either case. The NUL row gives its length, 10, since a plain literal would
  // stop at "Bearer a".
  const Case cases[] = {
      {"CR LF in a value", with_header("x-amz-meta-upload-id", "id\r\nX-Injected: 1"),
       TransportErrorKind::kInvalidHeader},
      {"LF in a value", with_header("Authorization", "Bearer a\nb"), TransportErrorKind::kInvalidHeader},
      {"CR in a value", with_header("Authorization", "Bearer a\rb"), TransportErrorKind::kInvalidHeader},
      {"NUL in a value", with_header("Authorization", std::string("Bearer a\0b", 10)),
       TransportErrorKind::kInvalidHeader},
      {"space in a name", with_header("Bad Name", "v"), TransportErrorKind::kInvalidHeader},
      {"Host is the transport's", with_header("Host", "evil.example"), TransportErrorKind::kInvalidHeader},
      {"Content-Length is the transport's", with_header("content-length", "1"), TransportErrorKind::kInvalidHeader},
      {"Expect is the transport's", with_header("Expect", "100-continue"), TransportErrorKind::kInvalidHeader},
      {"plain http", [] { return HttpRequest{.url = *Url::parse("http://service.kestrum.test/")}; },
       TransportErrorKind::kInvalidUrl},
      {"credentials in the URL",
       [] { return HttpRequest{.url = *Url::parse("https://user:pw@service.kestrum.test/")}; },
       TransportErrorKind::kInvalidUrl},
      {"a media type with CR LF",
       [&] {
         return HttpRequest{
             .method = HttpMethod::kPost,
             .url = url("/uploadfile"),
             .body = MultipartFileBody{"file", "a.txt", "text/plain\r\nX-Injected: 1", file_body("x", 1)}};
       },
       TransportErrorKind::kInvalidMediaType},
      {"not a media type",
       [&] {
         return HttpRequest{.method = HttpMethod::kPost,
                            .url = url("/uploadfile"),
                            .body = MultipartFileBody{"file", "a.txt", "text", file_body("x", 1)}};
       },
       TransportErrorKind::kInvalidMediaType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = send(c.request());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, c.kind) << reply.error().text;
  }
  // Checked once for all rows: a single request that got out would show here.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsTransportTest, CancelledTokenSendsNothing) {
  std::stop_source source;
  source.request_stop();
  auto reply = send({.url = url("/")}, source.get_token());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::kCancelled);
  EXPECT_TRUE(server.requests().empty());
}

// The server stops reading after the first piece: only the token can end the upload.
TEST_F(HttpsTransportTest, CancelDuringAStalledUploadEndsItAtOnce) {
  // The server takes one piece and then pauses for an hour, so the client's send buffers fill up
  // and the upload comes to a halt.
  server.enqueue({.pause_per_piece = 1h});
  const std::string content = random_bytes(8 * 1024 * 1024);
  std::atomic<std::size_t> observed{0};
  std::stop_source source;
  // Written by the sending thread and read by the test, hence atomic. It is set before send()
  // starts, so once the server has received bytes the id is there.
  std::atomic<pid_t> sender{0};
  auto upload = std::async(std::launch::async, [&] {
    sender = testing::current_thread_id();
    return send({.method = HttpMethod::kPut,
                 .url = url("/slow"),
                 .body = file_body(content, content.size(), [&](std::span<const std::byte>) { ++observed; })},
                source.get_token());
  });
  EXPECT_TRUE(server.wait_until(
      [](const auto& requests) { return !requests.empty() && requests.front().body_bytes > 0; }, 20s));
  // Waits until the sender is blocked in poll, so that the token has to wake it. Fired sooner, it
  // might be noticed between two writes and the wake-up would go untested.
  ASSERT_TRUE(testing::wait_until_in_syscall(sender, testing::poll_syscalls(), 20s));
  source.request_stop();
  // Five seconds is well below the 20 s connect and request limits, so ending in time is due to
  // the token. If this assertion fails, the future's destructor still waits for the call to end.
  ASSERT_EQ(upload.wait_for(5s), std::future_status::ready) << "the cancel did not wake the transfer";
  auto reply = upload.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::kCancelled) << reply.error().text;
  // 8 MiB is 2048 chunks of 4096 bytes. Fewer were observed, so the cancel came before the file
  // had been read to its end.
  EXPECT_LT(observed.load(), content.size() / kUploadChunkBytes);
  EXPECT_FALSE(server.requests().front().body_complete);
}

TEST_F(HttpsTransportTest, CancelWhileWaitingForTheReplyHeadersEndsTheRequest) {
  server.enqueue({.stall = true});
  std::stop_source source;
  std::atomic<pid_t> sender{0};
  auto request = std::async(std::launch::async, [&] {
    sender = testing::current_thread_id();
    return send({.url = url("/silent")}, source.get_token());
  });
  // The request has arrived in full and no reply will come, so from here the client waits for
  // headers and has nothing left to send.
  ASSERT_TRUE(server.wait_for_requests(1, 20s));
  ASSERT_TRUE(testing::wait_until_in_syscall(sender, testing::poll_syscalls(), 20s));
  source.request_stop();
  ASSERT_EQ(request.wait_for(5s), std::future_status::ready) << "the cancel did not wake the transfer";
  auto reply = request.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::kCancelled);
}

// The server has read the whole body and holds its answer when the token fires: by default
// the request ends cancelled; a request whose token is watched only while it is sent waits
// for the answer and hands it back.
TEST_F(HttpsTransportTest, CancelAfterTheWholeBodyWentOutEndsOnlyARequestWatchedToItsReply) {
  const std::string content = random_bytes(256 * 1024);
  const struct {
    const char* label;
    CancelUntil until;
    bool answered;
  } cases[] = {
      {"until the reply headers", CancelUntil::kReplyHeaders, false},
      {"while the request is sent", CancelUntil::kRequestSent, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The log is shared by both rows, so this row's request is the first one past this count.
    const std::size_t before = server.requests().size();
    server.enqueue({.status = 201, .body = R"({"ok":true})", .answer_on_release = true});
    std::stop_source source;
    auto request = std::async(std::launch::async, [&] {
      return send({.method = HttpMethod::kPut,
                   .url = url("/whole"),
                   .body = file_body(content, content.size()),
                   .cancel_until = c.until},
                  source.get_token());
    });
    // Fires the token only after the server has the whole body. Any earlier, both settings would
    // end the request and the rows could not be told apart.
    ASSERT_TRUE(server.wait_until(
        [&](const auto& requests) { return requests.size() > before && requests.back().body_complete; }, 20s));
    source.request_stop();
    if (!c.answered) {
      // Checked before the reply is released, so that an answer cannot arrive and hide a cancel
      // that went unnoticed. The other row cannot be waited for here, as it ends only after the
      // release.
      ASSERT_EQ(request.wait_for(5s), std::future_status::ready) << "the cancel was not seen";
    }
    // Needed in both rows: it lets the watched-while-sent request finish, and in the cancelled row
    // it leaves no held reply behind for the next one.
    server.release_held_replies();
    auto reply = request.get();
    if (!c.answered) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, TransportErrorKind::kCancelled) << reply.error().text;
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 201);
    ASSERT_TRUE(reply->body) << reply->body.error().text;
    EXPECT_EQ(*reply->body, R"({"ok":true})");
  }
  // One request for each row: the cancelled one was not sent a second time.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpsTransportTest, CancelAfterTheReplyHeadersIsNotObserved) {
  with_growing_margin([&](std::chrono::milliseconds margin) {
    const std::size_t before = server.requests().size();
    server.enqueue({.body = "12345", .declared_length = 10});
    std::stop_source source;
    auto request = std::async(std::launch::async, [&] { return send({.url = url("/half")}, source.get_token()); });
    // reply_started says that the server has sent the headers, not that the client has read them.
    // The pause below is for that difference.
    EXPECT_TRUE(server.wait_until(
        [&](const auto& requests) { return requests.size() > before && requests.back().reply_started; }, 20s));
    std::this_thread::sleep_for(margin);  // the headers went out: the client reads them meanwhile
    source.request_stop();
    // The rest of the body never comes: the connection is closed short.
    server.release_held_replies();
    auto reply = request.get();
    // Cancelled means that the token fired before the client had read the headers. That is a
    // matter of timing, so the next, longer margin is tried.
    if (!reply && reply.error().kind == TransportErrorKind::kCancelled) return false;
    EXPECT_TRUE(reply) << reply.error().text;
    if (!reply) return true;
    EXPECT_EQ(reply->status, 200);
    // The body fails because the connection closed after 5 of 10 bytes, and not with kCancelled,
    // although the token had fired by then. A body that was read maps to kOther and fails the
    // comparison.
    EXPECT_EQ(reply->body ? TransportErrorKind::kOther : reply->body.error().kind, TransportErrorKind::kReceive);
    return true;
  });
}

TEST_F(HttpsTransportTest, OneTransportServesManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 5;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the workers run; the
    // rest is shared by reference.
    workers.push_back(std::async(std::launch::async, [&, t] {
      int ok = 0;
      for (int i = 0; i < kRequests; ++i) {
        auto reply = send({.method = HttpMethod::kPost,
                           .url = url("/v1/uploads"),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = BytesBody{"{\"t\":" + std::to_string(t) + "}"}});
        // Counts a request as good only if all of it worked; the order of the tests keeps a
        // missing reply or body from being dereferenced. "{}" is what the server answers when
        // nothing is queued.
        ok += reply && reply->status == 200 && reply->body && *reply->body == "{}";
      }
      return ok;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), kRequests);
  // 8 x 5 = 40 requests in the log: none was lost and none sent twice.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRequests));
}

}  // namespace
}  // namespace kestrum::http
