#include "upload/http/https_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/c_handle.h"
#include "core/file_system.h"
#include "upload/http/body_read_ahead.h"
#include "upload/http/trust_store.h"

namespace kestrum::http {

namespace {

// Idle multi handles kept for the next requests (their connections are never reused,
// see send()).
constexpr std::size_t kMaxIdleConnectionSets = 4;
constexpr long kUploadBufferBytes = 64 * 1024;
// Bodies up to this size are observed on the sending thread even when read-ahead is asked:
// the observer's work on them (a SHA-256 of 1 MiB: under a millisecond) costs less than
// starting the reading thread and touching its buffers.
constexpr std::uint64_t kReadAheadAboveBytes = 1024 * 1024;
// A cancel's wake-up and libcurl's own timers end every wait; this bound is only a net
// for a lost wake-up, long enough that tests would see one as a time-out.
constexpr int kPollMilliseconds = 60'000;

constexpr std::array<std::string_view, 6> kTransportHeaders = {"host",   "content-length", "transfer-encoding",
                                                               "expect", "connection",     "user-agent"};

using Easy = CHandle<CURL, curl_easy_cleanup>;
using List = CHandle<curl_slist, curl_slist_free_all>;
using Mime = CHandle<curl_mime, curl_mime_free>;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

const char* method_text(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet:
      return "GET";
    case HttpMethod::kPost:
      return "POST";
    case HttpMethod::kPut:
      return "PUT";
    case HttpMethod::kDelete:
      return "DELETE";
  }
  return "GET";
}

bool append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

// The request's body has been handed to the connection whole (every byte written to the
// socket, none left in libcurl's buffers). False while the body's length is not known yet.
bool whole_body_sent(CURL* easy) {
  curl_off_t sent = 0;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return false;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &length) != CURLE_OK) return false;
  return length >= 0 && sent >= length;
}

TransportError classify(CURLcode code, const char* detail) {
  std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {TransportErrorKind::kTimeout, std::move(text)};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return {TransportErrorKind::kConnect, std::move(text)};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return {TransportErrorKind::kTls, std::move(text)};
    case CURLE_SEND_ERROR:
      return {TransportErrorKind::kSend, std::move(text)};
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
      return {TransportErrorKind::kReceive, std::move(text)};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {TransportErrorKind::kInvalidUrl, std::move(text)};
    default:
      return {TransportErrorKind::kOther, std::move(text)};
  }
}

// The file side of a streamed body: whole chunks of at most kUploadChunkBytes, each shown
// to the observer before libcurl gets it; never rewound. When asked, the file is read and
// observed ahead on a thread of its own, so that the observer's work overlaps the sending.
struct FileStream {
  int fd = -1;
  std::uint64_t length = 0;
  std::uint64_t sent = 0;  // read so far; by the reading thread once `ahead` exists
  const ChunkObserver* on_chunk = nullptr;
  bool read_ahead = false;
  // Why the body stopped: the file's fault (kBodySource) or this process's (kBodyLocal).
  std::optional<TransportError> failure;
  std::unique_ptr<BodyReadAhead> ahead;

  bool read_retrying(char* into, std::size_t want, ssize_t& got) {
    auto read = read_some(fd, into, want, {});
    if (!read) {
      failure = {TransportErrorKind::kBodySource,
                 "the file could not be read: " + read.error().internal_cause().value_or("")};
      return false;
    }
    got = static_cast<ssize_t>(*read);
    return true;
  }

  // A file that goes on past its declared length has changed since it was measured.
  bool ends_where_declared() {
    char extra = 0;
    ssize_t got = 0;
    if (!read_retrying(&extra, 1, got)) return false;
    if (got > 0) failure = {TransportErrorKind::kBodySource, "the file is longer than its declared length"};
    return got == 0;
  }

  // One read of as many whole chunks as fit in `capacity` (one system call per buffer, not
  // per chunk): how many bytes (0 at the declared end), or nothing with `failure` set.
  std::optional<std::size_t> read_block(char* buffer, std::size_t capacity) {
    if (sent == length) return 0;
    const std::uint64_t left = length - sent;
    std::size_t want = capacity - capacity % kUploadChunkBytes;
    // Chunks stay whole: a short one is made only when libcurl offers less than one.
    if (want == 0) want = capacity;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    ssize_t got = 0;
    if (!read_retrying(buffer, want, got)) return std::nullopt;
    if (got == 0) {
      failure = {TransportErrorKind::kBodySource, "the file ended before its declared length"};
      return std::nullopt;
    }
    sent += static_cast<std::uint64_t>(got);
    if (sent == length && !ends_where_declared()) return std::nullopt;
    return static_cast<std::size_t>(got);
  }

  std::size_t fill(char* buffer, std::size_t capacity) {
    const bool observed = on_chunk != nullptr && *on_chunk;
    if (!observed || !read_ahead) {
      const auto got = read_block(buffer, capacity);
      if (!got) return CURL_READFUNC_ABORT;
      if (observed && !observe(buffer, *got)) return CURL_READFUNC_ABORT;
      return *got;
    }
    if (!ahead) {
      try {
        ahead = std::make_unique<BodyReadAhead>(
            [this](char* into, std::size_t size) { return read_block(into, size); }, *on_chunk, kUploadChunkBytes);
      } catch (const std::bad_alloc&) {  // nothing may be thrown through libcurl
        failure = {TransportErrorKind::kBodyLocal, "no memory to read the body"};
        return CURL_READFUNC_ABORT;
      }
    }
    const auto got = ahead->take(buffer, capacity);
    return got ? *got : CURL_READFUNC_ABORT;
  }

  // Shows the observer each chunk of what was read, on this thread.
  bool observe(const char* buffer, std::size_t size) {
    try {
      for (std::size_t offset = 0; offset < size; offset += kUploadChunkBytes) {
        (*on_chunk)(std::as_bytes(std::span<const char>(buffer + offset, std::min(kUploadChunkBytes, size - offset))));
      }
      return true;
    } catch (...) {
      failure = {TransportErrorKind::kBodyLocal, "the chunk observer failed"};
      return false;
    }
  }

  // Ends the reading thread, after which `failure` holds why the body stopped, if it did.
  void stop_reading() {
    if (!ahead) return;
    ahead->stop();
    // The reading thread's own reasons (no thread, no buffers, an observer that threw) are
    // never the file's; the file's are in `failure` already.
    if (!failure && !ahead->failure().empty()) failure = {TransportErrorKind::kBodyLocal, ahead->failure()};
  }
};

std::size_t read_file_body(char* buffer, std::size_t size, std::size_t items, void* stream) {
  return static_cast<FileStream*>(stream)->fill(buffer, size * items);
}

// libcurl may ask to go back to the start before anything was read; later it must not.
int refuse_rewind(void* stream, curl_off_t offset, int origin) {
  const auto* file = static_cast<FileStream*>(stream);
  const bool untouched = file->ahead == nullptr && file->sent == 0;
  return origin == SEEK_SET && offset == 0 && untouched ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// TLS secrets are never written out, whatever SSLKEYLOGFILE says; the transport's roots,
// parsed once, are the only ones trusted.
CURLcode prepare_tls_context(CURL*, void* context, void* roots) {
  auto* tls = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_keylog_callback(tls, nullptr);
  SSL_CTX_set1_cert_store(tls, static_cast<X509_STORE*>(roots));
  return CURLE_OK;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One request on its way: the easy handle and everything it points into.
struct Transfer {
  enum class Stop { kNone, kIgnoredBody, kTooLarge };

  List header_lines;
  List connect_to;
  Mime mime;
  FileStream stream;
  ReplyBody reply_mode = ReplyBody::kRead;
  BodyWanted body_wanted;
  bool headers_complete = false;
  // libcurl's own second attempt of a request on a fresh connection is refused.
  int attempts = 0;
  bool repeat_refused = false;
  HttpReply reply;
  std::string body;
  Stop stop = Stop::kNone;
  std::string too_large_detail;
  char error_text[CURL_ERROR_SIZE] = {};
  // Last, so it is cleaned up before the lists and the form it points into.
  Easy easy;

  static std::size_t on_header(char* data, std::size_t size, std::size_t items, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * items));
  }
  static std::size_t on_body(char* data, std::size_t size, std::size_t items, void* self) {
    return static_cast<Transfer*>(self)->body_bytes(data, size * items);
  }
  // Called each time a connection is ready for the request: the first time, and again when
  // libcurl would repeat the request after a reused connection died before any reply byte.
  static int on_prerequest(void* self, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    if (++transfer->attempts == 1) return CURL_PREREQFUNC_OK;
    transfer->repeat_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }

  std::size_t header_line(std::string_view raw) {
    const std::size_t taken = raw.size();
    if (headers_complete) return taken;  // trailers after a chunked body
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      reply.headers.clear();
      return taken;
    }
    if (!line.empty()) {
      if ((line.front() == ' ' || line.front() == '\t') && !reply.headers.empty()) {
        reply.headers.back().value += " ";
        reply.headers.back().value += trim_ows(line);
      } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        reply.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
      }
      return taken;
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return taken;  // an interim reply; the final one follows
    reply.status = static_cast<std::uint16_t>(status);
    curl_off_t declared = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared >= 0) reply.declared_length = static_cast<std::uint64_t>(declared);
    headers_complete = true;
    // Returning a short count ends the transfer here, before any body byte is taken.
    if (reply_mode == ReplyBody::kIgnore || (body_wanted && !body_wanted(reply.status))) {
      stop = Stop::kIgnoredBody;
      return 0;
    }
    if (reply.declared_length && *reply.declared_length > kReplyCapBytes) {
      stop = Stop::kTooLarge;
      too_large_detail = "oversized response: declared length " + std::to_string(*reply.declared_length);
      return 0;
    }
    return taken;
  }

  std::size_t body_bytes(const char* data, std::size_t size) {
    if (size > kReplyCapBytes - body.size()) {
      stop = Stop::kTooLarge;
      too_large_detail = "oversized response: more than 65536 bytes received";
      return 0;
    }
    body.append(data, size);
    return size;
  }

  TransportResult<HttpReply> finish(CURLcode code) {
    if (!headers_complete) {
      if (stream.failure) return std::unexpected(*stream.failure);
      if (repeat_refused) {
        return transport_failure(TransportErrorKind::kReceive,
                                 "the connection closed after the request was sent and before any reply; "
                                 "the request is not sent again");
      }
      return std::unexpected(classify(code, error_text));
    }
    if (stop == Stop::kTooLarge) {
      reply.body = transport_failure(TransportErrorKind::kReplyTooLarge, too_large_detail);
    } else if (code == CURLE_OK || stop == Stop::kIgnoredBody) {
      reply.body = std::move(body);
    } else {
      reply.body = std::unexpected(classify(code, error_text));
      reply.body_received = std::move(body);
    }
    return std::move(reply);
  }
};

TransportResult<void> check_request(const HttpRequest& request) {
  if (request.url.scheme() != "https") {
    return transport_failure(TransportErrorKind::kInvalidUrl, "only https URLs are contacted");
  }
  if (request.url.user() || request.url.password()) {
    return transport_failure(TransportErrorKind::kInvalidUrl, "URLs with credentials are not contacted");
  }
  const bool multipart = std::holds_alternative<MultipartFileBody>(request.body);
  for (const auto& header : request.headers) {
    if (auto checked = check_header(header.name, header.value); !checked) return checked;
    const bool owned = std::ranges::any_of(
        kTransportHeaders, [&](std::string_view name) { return equals_ignoring_ascii_case(header.name, name); });
    if (owned || (multipart && equals_ignoring_ascii_case(header.name, "content-type"))) {
      return transport_failure(TransportErrorKind::kInvalidHeader,
                               "header " + header.name + " is set by the transport");
    }
  }
  if (const auto* form = std::get_if<MultipartFileBody>(&request.body)) {
    if (auto checked = check_media_type(form->content_type); !checked) return checked;
    // The field name goes into a quoted parameter of the part header: a token only.
    if (!check_header(form->field_name, "")) {
      return transport_failure(TransportErrorKind::kInvalidHeader, "invalid multipart field name");
    }
    if (form->file_name.find('\0') != std::string::npos) {
      return transport_failure(TransportErrorKind::kInvalidHeader, "invalid multipart file name");
    }
  }
  return {};
}

}  // namespace

// Idle multi handles, and the TLS sessions every request of this transport may resume.
// Connections are never reused (see send()), so without a shared session cache each
// request to a host would pay a full handshake again: certificate chain, signature and
// key exchange. A resumed session keeps the peer certificate and its verification result,
// which libcurl checks again (chain and host name) on every connection.
class HttpsTransport::ConnectionPool {
 public:
  ConnectionPool() : sessions_(curl_share_init()) {
    if (sessions_ == nullptr) return;
    const bool ok = curl_share_setopt(sessions_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock) == CURLSHE_OK &&
                    curl_share_setopt(sessions_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock) == CURLSHE_OK &&
                    curl_share_setopt(sessions_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    curl_share_setopt(sessions_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(sessions_);
      sessions_ = nullptr;
    }
  }

  ~ConnectionPool() {
    for (CURLM* multi : idle_) curl_multi_cleanup(multi);
    if (sessions_ != nullptr) curl_share_cleanup(sessions_);
  }

  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Null when libcurl could not make one: requests then do full handshakes.
  CURLSH* sessions() const { return sessions_; }

  CURLM* acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURLM* multi = idle_.back();
        idle_.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }

  void release(CURLM* multi) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdleConnectionSets) {
        idle_.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);
  }

 private:
  // Requests run on several threads at once; libcurl locks each kind of shared data.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    static_cast<ConnectionPool*>(pool)->shared_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* pool) {
    static_cast<ConnectionPool*>(pool)->shared_[slot(data)].unlock();
  }
  static std::size_t slot(curl_lock_data data) {
    return std::min(static_cast<std::size_t>(data), kSharedKinds - 1);
  }

  static constexpr std::size_t kSharedKinds = CURL_LOCK_DATA_LAST;
  std::mutex mutex_;
  std::vector<CURLM*> idle_;
  std::array<std::mutex, kSharedKinds> shared_;
  CURLSH* sessions_ = nullptr;
};

HttpsTransport::HttpsTransport(Policy policy, std::shared_ptr<X509_STORE> roots)
    : policy_(std::move(policy)), roots_(std::move(roots)), pool_(std::make_unique<ConnectionPool>()) {}

HttpsTransport::~HttpsTransport() = default;

TransportResult<std::shared_ptr<HttpsTransport>> HttpsTransport::create() { return create(Policy{}); }

TransportResult<std::shared_ptr<HttpsTransport>> HttpsTransport::create(Policy policy) {
  if (!curl_ready()) return transport_failure(TransportErrorKind::kOther, "libcurl could not be initialised");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0 || info->ssl_version == nullptr ||
      std::string_view(info->ssl_version).find("OpenSSL") == std::string_view::npos) {
    return transport_failure(TransportErrorKind::kOther, "libcurl was built without OpenSSL");
  }
  auto roots = trust_store(policy.extra_roots_pem);
  if (roots == nullptr) return transport_failure(TransportErrorKind::kTls, "the root certificates cannot be read");
  return std::shared_ptr<HttpsTransport>(new HttpsTransport(std::move(policy), std::move(roots)));
}

TransportResult<HttpReply> HttpsTransport::send(HttpRequest request, std::stop_token cancel) const {
  if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());

  Transfer transfer;
  transfer.easy.reset(curl_easy_init());
  CURL* easy = transfer.easy.get();
  if (easy == nullptr) return transport_failure(TransportErrorKind::kOther, "libcurl could not start a transfer");
  transfer.reply_mode = request.reply_body;
  transfer.body_wanted = std::move(request.read_body_if);
  auto bounded = [&](std::chrono::milliseconds timeout) {
    return static_cast<long>(std::min(timeout, request.time_limit.value_or(timeout)).count());
  };

  bool ok = curl_easy_setopt(easy, CURLOPT_CURLU, request.url.handle()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // The user's proxy variables are honoured (TLS still ends at the real host, checked against
  // our roots); test transports switch them off so a proxy cannot intercept loopback tests.
  if (!policy_.use_environment_proxy) ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;
  // A proxy's answer to CONNECT would otherwise reach the header callback as the reply.
  ok = ok && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, bounded(policy_.connect_timeout)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, bounded(policy_.request_timeout)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Only the built-in roots: the system's bundle and folder are switched off, and the TLS
  // context takes the transport's store.
  ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, prepare_tls_context) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, roots_.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::on_prerequest) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer) == CURLE_OK;
  for (const auto& entry : policy_.connect_to) ok = ok && append(transfer.connect_to, entry);
  if (transfer.connect_to) ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer.connect_to.get()) == CURLE_OK;

  // "Expect:" with no value keeps libcurl from waiting for a 100 Continue before large bodies.
  ok = ok && append(transfer.header_lines, "Expect:");
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    has_content_type = has_content_type || equals_ignoring_ascii_case(header.name, "content-type");
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    ok = ok &&
         append(transfer.header_lines, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }

  const char* method = method_text(request.method);
  auto stream_file = [&](FileBody& file) {
    transfer.stream.fd = file.file.descriptor();
    transfer.stream.length = file.length;
    transfer.stream.on_chunk = &file.on_chunk;
    transfer.stream.read_ahead = file.read_ahead && file.length > kReadAheadAboveBytes;
  };
  if (std::holds_alternative<NoBody>(request.body)) {
    if (request.method == HttpMethod::kPost || request.method == HttpMethod::kPut) {
      ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)) == CURLE_OK;
      ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "") == CURLE_OK;
    }
    if (request.method != HttpMethod::kGet)
      ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method) == CURLE_OK;
  } else if (auto* bytes = std::get_if<BytesBody>(&request.body)) {
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->bytes.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes->bytes.data()) == CURLE_OK;
    if (request.method != HttpMethod::kPost)
      ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method) == CURLE_OK;
  } else if (auto* file = std::get_if<FileBody>(&request.body)) {
    stream_file(*file);
    ok = ok && curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file->length)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_file_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_READDATA, &transfer.stream) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, refuse_rewind) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer.stream) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes) == CURLE_OK;
    if (request.method != HttpMethod::kPut)
      ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method) == CURLE_OK;
  } else if (auto* form = std::get_if<MultipartFileBody>(&request.body)) {
    stream_file(form->content);
    transfer.mime.reset(curl_mime_init(easy));
    curl_mimepart* part = transfer.mime ? curl_mime_addpart(transfer.mime.get()) : nullptr;
    ok = ok && part != nullptr;
    ok = ok && curl_mime_name(part, form->field_name.c_str()) == CURLE_OK;
    ok = ok && curl_mime_filename(part, form->file_name.c_str()) == CURLE_OK;
    ok = ok && curl_mime_type(part, form->content_type.c_str()) == CURLE_OK;
    ok = ok && curl_mime_data_cb(part, static_cast<curl_off_t>(form->content.length), read_file_body, refuse_rewind,
                                 nullptr, &transfer.stream) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.mime.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes) == CURLE_OK;
    if (request.method != HttpMethod::kPost)
      ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method) == CURLE_OK;
  }
  const bool streamed = transfer.stream.fd >= 0;
  // libcurl never asks an empty body for bytes, so its end is checked here.
  if (streamed && transfer.stream.length == 0 && !transfer.stream.ends_where_declared()) {
    return std::unexpected(*transfer.stream.failure);
  }
  // Every request has a connection of its own. A kept connection that the server closed
  // while idle still looks alive to libcurl when its TLS close alert is waiting unread;
  // the request written into it fails, and libcurl's answer, sending it again on a new
  // connection, would also repeat a request the server did receive before dying. So
  // nothing is reused, and the prerequest check refuses any repeat that remains.
  ok = ok && curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
  if (pool_->sessions() != nullptr) ok = ok && curl_easy_setopt(easy, CURLOPT_SHARE, pool_->sessions()) == CURLE_OK;
  // libcurl labels bodies as form data unless told otherwise.
  if (!streamed && request.method != HttpMethod::kGet && !has_content_type)
    ok = ok && append(transfer.header_lines, "Content-Type:");
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_lines.get()) == CURLE_OK;
  if (!ok) return transport_failure(TransportErrorKind::kOther, "libcurl refused the request settings");

  CURLM* multi = pool_->acquire();
  if (multi == nullptr) return transport_failure(TransportErrorKind::kOther, "libcurl could not start a transfer");
  struct Lease {
    ConnectionPool& pool;
    CURLM* multi;
    CURL* easy;
    bool added = false;
    ~Lease() {
      if (added) curl_multi_remove_handle(multi, easy);
      pool.release(multi);
    }
  } lease{*pool_, multi, easy};
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return transport_failure(TransportErrorKind::kOther, "libcurl could not start a transfer");
  }
  lease.added = true;

  std::atomic<bool> cancelled{false};
  std::stop_callback wake(cancel, [&] {
    cancelled.store(true);
    curl_multi_wakeup(multi);
  });

  CURLcode result = CURLE_OK;
  while (true) {
    // Once the reply's headers are in, the reply is read to the end whatever the token says;
    // so is a request whose token is watched only while it is sent, once it went out whole.
    if (cancelled.load() && !transfer.headers_complete &&
        !(request.cancel_until == CancelUntil::kRequestSent && transfer.attempts > 0 && whole_body_sent(easy))) {
      return transport_failure(TransportErrorKind::kCancelled, "the request was cancelled");
    }
    int running = 0;
    if (const auto code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      return transport_failure(TransportErrorKind::kOther, curl_multi_strerror(code));
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        done = true;
        result = message->data.result;
      }
    }
    if (done) break;
    if (const auto code = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr); code != CURLM_OK) {
      return transport_failure(TransportErrorKind::kOther, curl_multi_strerror(code));
    }
  }
  transfer.stream.stop_reading();
  return transfer.finish(result);
}

}  // namespace kestrum::http
