// The client of the public GoFile service, the fallback of the upload job: an anonymous
// multipart upload of one prepared file, deletion of that content with its guest token,
// the judging of GoFile's replies and the public page link of a share code.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/executor.h"
#include "core/result.h"
#include "upload/http/https_transport.h"
#include "upload/upload_types.h"

namespace kestrum {

inline constexpr std::string_view kGoFileUploadingMessage = "Upload de secours vers GoFile…";

// Status and whole body (valid UTF-8, at most 65,536 bytes) of a GoFile reply.
struct GoFileReply {
  std::uint16_t status = 0;
  std::string body;
  // An upload reply whose body stopped before its end (the connection closed, the time ran
  // out) holds why here and, in `body`, the bytes that did arrive: check_gofile_status
  // refuses it, but those bytes may still name the content GoFile made public.
  std::optional<std::string> cut_short;

  bool operator==(const GoFileReply&) const = default;
};

// What the application keeps of a successful upload reply.
struct GoFileUpload {
  std::string share_url;   // the download page, normalised by the URL parser
  std::string share_code;  // the page's last path segment
  std::string content_id;  // what a deletion names; the share code when GoFile gave none usable
  std::optional<std::string> guest_token;

  bool operator==(const GoFileUpload&) const = default;
};

// The network half of the client. Neither operation judges the reply's status.
class GoFileTransport {
 public:
  virtual ~GoFileTransport() = default;
  // Blocks the calling task thread; the token is watched only while the file is sent.
  virtual Result<GoFileReply> upload(const UploadInput& input, const ProgressSink& progress,
                                     CancellationToken cancel) const = 0;
  virtual Result<GoFileReply> remove(std::string_view content_id, std::string_view guest_token) const = 0;
  // `remove` for content the job cannot hand back: sent once, within kTakeDownTimeLimit,
  // and dropped at once when `cancel` fires (a quit: the take-down stays owed).
  virtual Result<GoFileReply> take_down(std::string_view content_id, std::string_view guest_token,
                                        CancellationToken cancel) const {
    (void)cancel;
    return remove(content_id, guest_token);
  }
};

// Read-only after construction and shared by every task.
class GoFileClient {
 public:
  GoFileClient(std::string label, std::shared_ptr<CredentialStore> credentials,
               std::shared_ptr<const GoFileTransport> transport)
      : label_(std::move(label)), credentials_(std::move(credentials)), transport_(std::move(transport)) {}

  // The scope of the guest-token entries of this client's uploads.
  const std::string& label() const { return label_; }
  CredentialStore& credentials() const { return *credentials_; }
  const GoFileTransport& transport() const { return *transport_; }

 private:
  std::string label_;
  std::shared_ptr<CredentialStore> credentials_;
  std::shared_ptr<const GoFileTransport> transport_;
};

// The production client over the HTTPS transport and GoFile's built-in hosts.
// UPLOAD_SERVICE_ERROR "Le client GoFile n’a pas pu démarrer." when HTTPS cannot be set up.
Result<std::shared_ptr<GoFileClient>> new_gofile_client(std::string label, std::shared_ptr<CredentialStore> store);

// The HTTPS implementation of GoFileTransport.
class HttpsGoFileTransport final : public GoFileTransport {
 public:
  explicit HttpsGoFileTransport(std::shared_ptr<const http::HttpsTransport> https) : https_(std::move(https)) {}

  Result<GoFileReply> upload(const UploadInput& input, const ProgressSink& progress,
                             CancellationToken cancel) const override;
  Result<GoFileReply> remove(std::string_view content_id, std::string_view guest_token) const override;
  Result<GoFileReply> take_down(std::string_view content_id, std::string_view guest_token,
                                CancellationToken cancel) const override;

 private:
  std::shared_ptr<const http::HttpsTransport> https_;
};

// POST https://<upload host>/uploadfile, one multipart part "file" streamed in 4,096-byte
// chunks with one progress event each. The file is opened first (FILE_READ_ERROR), then the
// MIME type checked (INVALID_INPUT); UPLOAD_CANCELLED when the token fires while the file is
// sent. Once the request has gone out whole, the reply is waited for whatever the token says.
Result<GoFileReply> gofile_upload(const http::HttpsTransport& https, const UploadInput& input,
                                  const ProgressSink& progress, CancellationToken cancel);
// DELETE https://<api host>/contents with the bearer guest token and {"contentsId":...};
// UPLOAD_SERVICE_ERROR (network) when `cancel` fires before the reply.
Result<GoFileReply> gofile_delete(const http::HttpsTransport& https, std::string_view content_id,
                                  std::string_view guest_token,
                                  std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                                  CancellationToken cancel = {});
// The reply's status and body, refused when over the cap, unreadable or not UTF-8. With
// `keep_cut_body`, a body that stopped before its end is handed back marked cut_short.
Result<GoFileReply> read_gofile_reply(http::HttpReply reply, bool keep_cut_body = false);

// A non-2xx status maps to GOFILE_TOO_LARGE / _RATE_LIMIT / _UNAVAILABLE / GOFILE_ERROR with
// context "status"; a 2xx needs the JSON "status" "ok" (or, when allowed, "notfound" in
// any case, like a 404).
Result<void> check_gofile_status(const GoFileReply& reply, bool allow_not_found);

// Reads the share page, share code, content id and guest token of an upload reply.
Result<GoFileUpload> parse_gofile_upload(std::string_view body);

// What deletes the content of an upload reply that was refused (a status other than "ok",
// a page that breaks its rules...): the content id and guest token, when both pass their
// rules; the content id falls back to the last segment of the page's path.
struct GoFileHandle {
  std::string content_id;
  std::string guest_token;
};
std::optional<GoFileHandle> gofile_handle_of_refused_reply(std::string_view body);

// The longest share URL parse_gofile_upload accepts: https://<page host>:<five-digit
// port>/d/<128-byte share code>. A page link longer than that (more path segments, say)
// is refused as unexpected, so a message that fits this fits every GoFile link.
std::string longest_gofile_share_url();

// "https://<page host>/d/<code>", or INVALID_INPUT "Le code de partage GoFile est manquant."
Result<std::string> gofile_share_link(const GoFileClient& client, const std::optional<std::string>& share_code);

}  // namespace kestrum
