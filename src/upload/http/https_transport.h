// The one HTTPS client of both upload services (libcurl). Its settings are fixed: server
// certificates checked against the root set built into the program only, no
// redirects (a 3xx comes back like any status), connect time-out 10 s, whole-request
// time-out 900 s, user agent "Kestrum/0.1.0", HTTP/1.1, replies read up to 65,536 bytes.
// Nothing in the environment or on disk changes which host it talks to or what it trusts;
// the standard proxy variables only choose the route (the TLS session still ends at the host).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "upload/http/http_fields.h"
#include "upload/http/transport_error.h"
#include "upload/http/upload_file.h"
#include "upload/http/url.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace kestrum::testing {
class TestTransportFactory;
}

namespace kestrum::http {

inline constexpr std::string_view kUserAgent = "Kestrum/0.1.0";
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(900);
inline constexpr std::size_t kReplyCapBytes = 65'536;
inline constexpr std::size_t kUploadChunkBytes = 4'096;

enum class HttpMethod { kGet, kPost, kPut, kDelete };

// Sees each chunk of a streamed file (1 to 4,096 bytes, in file order) before the transport
// hands it to the connection: on the thread that called send(), or, for a body read ahead,
// on the transport's reading thread, which reads and observes at most 512 KiB ahead of what
// was handed over (send() returns only once that thread has ended). Should not throw (a
// throw fails the request with kBodyLocal).
using ChunkObserver = std::function<void(std::span<const std::byte> chunk)>;

struct NoBody {};

// A small body held in memory (JSON); set its Content-Type header yourself.
struct BytesBody {
  std::string bytes;
};

// The file's bytes, streamed with Content-Length = length and never rewound. The file must
// hold exactly `length` bytes from where it stands: one that ends early or goes on fails
// the request with kBodySource.
struct FileBody {
  UploadFile file;
  std::uint64_t length = 0;
  ChunkObserver on_chunk{};
  // Read and observe ahead on a thread of its own, so that heavy work per chunk (a hash)
  // runs beside the sending instead of between the writes. For light observers it would
  // only add a copy of every byte. Bodies of at most 1 MiB are observed inline whatever this
  // says (the thread would cost more than it saves).
  bool read_ahead = false;
};

// multipart/form-data with one file part; the total length is declared.
struct MultipartFileBody {
  std::string field_name;    // e.g. "file"
  std::string file_name;     // quotes, CR and LF are escaped in the part header
  std::string content_type;  // must pass check_media_type
  FileBody content;
};

using RequestBody = std::variant<NoBody, BytesBody, FileBody, MultipartFileBody>;

enum class ReplyBody {
  kRead,    // read up to kReplyCapBytes into HttpReply::body
  kIgnore,  // drop the connection as soon as the headers are in; body stays empty
};

// Tells, from the reply's status, whether its body is wanted at all.
using BodyWanted = std::function<bool(std::uint16_t status)>;

// How long send()'s token may still end a request.
enum class CancelUntil {
  kReplyHeaders,  // until the reply's headers have arrived
  // Only while the request is being sent: once its body has gone out whole, the reply is
  // waited for within the time-outs whatever the token says. For a request the service may
  // act on before it answers (content made public), whose answer alone tells what it did.
  kRequestSent,
};

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  Url url;
  // Sent as given, after the transport's own. Host, Content-Length, Transfer-Encoding,
  // Expect, Connection and User-Agent are the transport's and refused here.
  std::vector<Header> headers{};
  RequestBody body{};
  ReplyBody reply_body = ReplyBody::kRead;
  // With kRead: a reply whose status this refuses is handled as with kIgnore, so a body
  // the caller drops anyway (one that may never end) cannot hold the call.
  BodyWanted read_body_if{};
  // A tighter bound than the transport's own time-outs, for calls that must end soon
  // (connecting and the whole request each take the smaller of the two).
  std::optional<std::chrono::milliseconds> time_limit{};
  CancelUntil cancel_until = CancelUntil::kReplyHeaders;
};

struct HttpReply {
  std::uint16_t status = 0;
  std::vector<Header> headers{};                   // in the order received
  std::optional<std::uint64_t> declared_length{};  // Content-Length, when the reply had one
  // The body (at most kReplyCapBytes), or why it could not be read: kReplyTooLarge when the
  // declared length or the bytes received pass the cap (judged before reading when the
  // length is declared), kTimeout, kReceive... Empty when kIgnore was asked.
  TransportResult<std::string> body{};
  // When reading the body failed for any cause but its size: the bytes that did arrive.
  std::string body_received{};

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

class HttpsTransport {
 public:
  // The production transport. Fails only when libcurl cannot provide what is needed.
  static TransportResult<std::shared_ptr<HttpsTransport>> create();

  ~HttpsTransport();
  HttpsTransport(const HttpsTransport&) = delete;
  HttpsTransport& operator=(const HttpsTransport&) = delete;

  // Sends the request and waits for the reply headers, then reads (or drops) the body.
  // Errors before the headers come back as the result's error, errors while reading the
  // body in HttpReply::body. The token is watched until the headers have arrived (or, with
  // CancelUntil::kRequestSent, until the body has gone out whole); when it fires in that
  // span, the connection is dropped at once and the answer is kCancelled. Blocks the
  // calling thread; safe to call from several threads at once.
  // A request goes out at most once, on a connection of its own: a connection that dies
  // after the request was written and before any reply byte ends the call (kReceive or
  // kSend); it is never sent again (the service may have carried out the first copy).
  TransportResult<HttpReply> send(HttpRequest request, std::stop_token cancel = {}) const;

 private:
  friend class kestrum::testing::TestTransportFactory;

  // Where to connect and whom to trust; production has exactly one, test code can build others.
  struct Policy {
    std::string extra_roots_pem;          // trusted beside the built-in roots (test authorities)
    std::vector<std::string> connect_to;  // CURLOPT_CONNECT_TO entries
    std::chrono::milliseconds connect_timeout = kConnectTimeout;
    std::chrono::milliseconds request_timeout = kRequestTimeout;
    bool use_environment_proxy = true;
  };
  class ConnectionPool;

  static TransportResult<std::shared_ptr<HttpsTransport>> create(Policy policy);
  HttpsTransport(Policy policy, std::shared_ptr<x509_store_st> roots);

  Policy policy_;
  // Parsed once and shared by every transfer (libcurl would parse a PEM bundle on each).
  std::shared_ptr<x509_store_st> roots_;
  std::unique_ptr<ConnectionPool> pool_;
};

}  // namespace kestrum::http
