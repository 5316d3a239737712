/*
 * Sends uploads and deletions to GoFile over HTTPS and turns its replies into results or
 * catalogued errors. gofile_upload and gofile_delete build a request and pass what comes back
 * through read_gofile_reply, which yields a status and a text without judging either.
 * check_gofile_status then tells success from refusal, and parse_gofile_upload takes the share
 * link, content id and guest token from an accepted upload. Since parse_gofile_upload does not
 * look at the status, the check has to come before it. For a refused upload,
 * gofile_handle_of_refused_reply looks for what a later deletion would need.
 */
#include "upload/gofile/gofile_client.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <utility>
#include <variant>

#include "build_config.h"
#include "core/error_catalogue.h"
#include "core/json.h"
#include "core/unicode.h"
#include "upload/http/url.h"

namespace kestrum {
namespace {

// Bounds the ids that is_gofile_id accepts and, through longest_gofile_share_url, the length of a
// page address, so both move together.
constexpr std::size_t kMaxShareCodeBytes = 128;
constexpr std::size_t kMinGuestTokenBytes = 16;
constexpr std::size_t kMaxGuestTokenBytes = 512;

AppError service_error(std::string_view message, std::optional<std::string> cause = std::nullopt) {
  return AppError(errors::kUploadServiceError, std::string(message), true, std::move(cause));
}

AppError network_error(const http::TransportError& error) {
  return service_error(errors::kGoFileNetworkMessage, error.text);
}

// 1 to 128 characters from A-Z, a-z, 0-9, "_" and "-": share codes and content ids.
bool is_gofile_id(std::string_view text) {
  // The size is in bytes, which equals characters here because each accepted character is ASCII; a
  // byte of a longer UTF-8 sequence fails the test below.
  if (text.empty() || text.size() > kMaxShareCodeBytes) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// U+0000..U+001F and U+007F..U+009F, in valid UTF-8 text.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // in the comparison with 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F: C2 85 is refused, while C2 A0, the no-break
    // space, passes.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    const std::size_t length = utf8_sequence_length(text.substr(i));
    // A length of 0 still moves on by one byte, or the loop would never end.
    i += length == 0 ? 1 : length;
  }
  return false;
}

// The first member of `names` that is a JSON string, if any.
const Json* first_string_member(const Json& object, std::initializer_list<std::string_view> names) {
  // The order of `names` decides, not the order in the object, and a member of another type is
  // passed over: with {"folderId": 5, "id": "abc"} the result is "abc".
  for (auto name : names) {
    auto found = object.find(name);
    if (found != object.end() && found->is_string()) return &*found;
  }
  return nullptr;
}

// Step 7 of reading an upload reply: the first candidate that is a text decides.
std::optional<std::string> content_id_of(const Json& data) {
  const Json* content_id = first_string_member(data, {"parentFolder", "folderId", "parentFolderId", "id"});
  // A bad first text is not replaced by a later good one: "parentFolder": "a/b" beside "id": "abc"
  // gives no content id.
  if (content_id != nullptr && is_gofile_id(content_id->get_ref<const std::string&>())) {
    return content_id->get<std::string>();
  }
  return std::nullopt;
}

// Step 8: the first candidate that is a text decides; one that breaks the rules gives none.
std::optional<std::string> guest_token_of(const Json& data) {
  if (const Json* token = first_string_member(data, {"guestToken", "token"})) {
    const auto& text = token->get_ref<const std::string&>();
    // The length counts bytes before trimming, both ends included, and the token is returned
    // untrimmed. Sixteen spaces pass the length but fail as blank.
    if (text.size() >= kMinGuestTokenBytes && text.size() <= kMaxGuestTokenBytes &&
        !trim_unicode_white_space(text).empty() && !has_control_character(text)) {
      return text;
    }
  }
  return std::nullopt;
}

// The bodies GoFile sends only for failed requests are never read, so that one that never
// ends cannot hold the call.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Plain joining, so `path` has to bring its own leading "/" or, as in longest_gofile_share_url,
// the port's ":".
std::string https_url(const char* host, std::string_view path) {
  return std::string("https://") + host + std::string(path);
}

}  // namespace

Result<std::shared_ptr<GoFileClient>> new_gofile_client(std::string label, std::shared_ptr<CredentialStore> store) {
  auto https = http::HttpsTransport::create();
  if (!https) return fail(service_error(errors::kGoFileClientStartMessage, https.error().text));
  auto transport = std::make_shared<const HttpsGoFileTransport>(std::move(*https));
  return std::make_shared<GoFileClient>(std::move(label), std::move(store), std::move(transport));
}

Result<GoFileReply> HttpsGoFileTransport::upload(const UploadInput& input, const ProgressSink& progress,
                                                 CancellationToken cancel) const {
  return gofile_upload(*https_, input, progress, std::move(cancel));
}

// Leaves the time limit and the cancellation at gofile_delete's defaults, where take_down sets
// both.
Result<GoFileReply> HttpsGoFileTransport::remove(std::string_view content_id, std::string_view guest_token) const {
  return gofile_delete(*https_, content_id, guest_token);
}

Result<GoFileReply> HttpsGoFileTransport::take_down(std::string_view content_id, std::string_view guest_token,
                                                    CancellationToken cancel) const {
  return gofile_delete(*https_, content_id, guest_token, std::chrono::milliseconds(kTakeDownTimeLimit),
                       std::move(cancel));
}

// The local checks come first, so an unreadable file or a bad media type is reported before
// anything is sent. The result says only that a reply was received: a refusal by GoFile comes back
// as a GoFileReply too, for check_gofile_status to judge.
Result<GoFileReply> gofile_upload(const http::HttpsTransport& https, const UploadInput& input,
                                  const ProgressSink& progress, CancellationToken cancel) {
  auto file = http::UploadFile::open(input.path);
  if (!file) {
    return fail(
        AppError(errors::kFileReadError, std::string(errors::kFileReadErrorMessage), true, std::move(file).error()));
  }
  if (auto media_type = http::check_media_type(input.mime_type); !media_type) {
    return fail(
        AppError(errors::kInvalidInput, std::string(errors::kInvalidMimeTypeMessage), true, media_type.error().text));
  }
  auto url = http::Url::parse(https_url(build::kGoFileUploadHost, "/uploadfile"));
  if (!url) return fail(service_error(errors::kGoFileNetworkMessage, url.error().text));

  // The transport reports chunks on the sending thread; the counter is atomic because any
  // worker may drive the body.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  http::FileBody content{
      .file = std::move(*file),
      .length = input.size,
      .on_chunk =
          [sent, &progress, &input](std::span<const std::byte> chunk) {
            // fetch_add returns the total before this chunk, so the chunk is added again for the
            // report, which is capped at the declared size: 90 sent plus a chunk of 20 in a file
            // of 100 reports 100. `progress` and `input` are held by reference, so the body must
            // not be read after gofile_upload returns.
            const std::uint64_t before = sent->fetch_add(chunk.size());
            if (progress) {
              progress(UploadProgress{input.job_id, "uploading", std::min(before + chunk.size(), input.size),
                                      input.size, std::string(kGoFileUploadingMessage)});
            }
          },
  };
  http::HttpRequest request{.method = http::HttpMethod::kPost, .url = std::move(*url)};
  request.body = http::MultipartFileBody{
      .field_name = "file",
      .file_name = input.file_name,
      .content_type = input.mime_type,
      .content = std::move(content),
  };
  request.read_body_if = is_success;
  // Once GoFile has the whole file it may make it public before it answers, and only its
  // answer names the content and its guest token: a cancel (or a quit) then waits for it.
  request.cancel_until = http::CancelUntil::kRequestSent;
  auto reply = https.send(std::move(request), std::move(cancel));
  if (!reply) {
    // The kinds are kept apart so that a cancel or a local failure is not reported as GoFile's;
    // what remains falls to the network error.
    switch (reply.error().kind) {
      case http::TransportErrorKind::kCancelled:
        return fail(AppError(errors::kUploadCancelled, std::string(errors::kUploadCancelledMessage)));
      case http::TransportErrorKind::kInvalidMediaType:
        return fail(
            AppError(errors::kInvalidInput, std::string(errors::kInvalidMimeTypeMessage), true, reply.error().text));
      case http::TransportErrorKind::kBodySource:
        // The prepared file changed or failed under us: a local fault, not GoFile's.
        return fail(
            AppError(errors::kFileReadError, std::string(errors::kFileReadErrorMessage), true, reply.error().text));
      case http::TransportErrorKind::kBodyLocal:
        // This process failed beside a sound file (no memory, no thread, an observer that
        // threw): neither the file's fault nor GoFile's.
        return fail(background_task_error(reply.error().text));
      default:
        return fail(network_error(reply.error()));
    }
  }
  // An interrupted body is kept because it may already name the new content and its token.
  // check_gofile_status still refuses it, through cut_short.
  return read_gofile_reply(std::move(*reply), true);
}

// Here a cancel is not told apart from other transport failures: each becomes the network error,
// with the transport's text as its cause. The caller vouches for the id and the token, as neither
// is checked here.
Result<GoFileReply> gofile_delete(const http::HttpsTransport& https, std::string_view content_id,
                                  std::string_view guest_token, std::optional<std::chrono::milliseconds> time_limit,
                                  CancellationToken cancel) {
  auto url = http::Url::parse(https_url(build::kGoFileApiHost, "/contents"));
  if (!url) return fail(service_error(errors::kGoFileNetworkMessage, url.error().text));
  OrderedJson body = OrderedJson::object();
  body["contentsId"] = std::string(content_id);
  auto text = write_json(body);
  if (!text) return fail(service_error(errors::kGoFileNetworkMessage, text.error().debug_string()));

  http::HttpRequest request{.method = http::HttpMethod::kDelete, .url = std::move(*url)};
  // guest_token_of refuses control characters, so a token it returned cannot bring a line break
  // into this header.
  request.headers.push_back({"Authorization", "Bearer " + std::string(guest_token)});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = http::BytesBody{std::move(*text)};
  request.read_body_if = is_success;
  request.time_limit = time_limit;
  auto reply = https.send(std::move(request), std::move(cancel));
  if (!reply) return fail(network_error(reply.error()));
  return read_gofile_reply(std::move(*reply));
}

// With `keep_cut_body`, an interrupted body becomes a reply with cut_short set instead of an
// error, so a caller that asks for it has to look at that field before relying on the body.
Result<GoFileReply> read_gofile_reply(http::HttpReply reply, bool keep_cut_body) {
  if (!reply.body) {
    // Tested before `keep_cut_body`, so a reply over the size limit is an error in either mode.
    if (reply.body.error().kind == http::TransportErrorKind::kReplyTooLarge) {
      return fail(service_error(errors::kGoFileReplyTooLargeMessage));
    }
    if (keep_cut_body) {
      // These bytes skip the UTF-8 check below, since the cut may fall inside a character.
      return GoFileReply{reply.status, std::move(reply.body_received), std::move(reply.body).error().text};
    }
    return fail(service_error(errors::kGoFileReplyUnreadableMessage, reply.body.error().text));
  }
  if (!is_valid_utf8(*reply.body)) {
    return fail(service_error(errors::kGoFileReplyNotUtf8Message, "invalid utf-8 sequence in the reply body"));
  }
  return GoFileReply{reply.status, std::move(*reply.body), std::nullopt};
}

// Success needs both a 2xx status and a JSON object whose "status" is "ok". `allow_not_found` also
// accepts content that is already gone, told either by a 404 or by the body of a 2xx reply.
Result<void> check_gofile_status(const GoFileReply& reply, bool allow_not_found) {
  // Comes before the 404 test, so an interrupted reply fails even where a missing content is
  // allowed.
  if (reply.cut_short) return fail(service_error(errors::kGoFileReplyUnreadableMessage, *reply.cut_short));
  if (allow_not_found && reply.status == 404) return {};
  if (reply.status < 200 || reply.status > 299) {
    auto refused = [&](std::string_view code, std::string_view message) {
      return fail(AppError(code, std::string(message)).with_context("status", reply.status));
    };
    if (reply.status == 413) return refused(errors::kGoFileTooLarge, errors::kGoFileTooLargeMessage);
    if (reply.status == 429) return refused(errors::kGoFileRateLimit, errors::kGoFileRateLimitMessage);
    if (reply.status >= 500 && reply.status <= 599) {
      return refused(errors::kGoFileUnavailable, errors::kGoFileUnavailableMessage);
    }
    // What is left outside 2xx, such as 302 or 403, shares the general error; the number stays in
    // the context.
    return refused(errors::kGoFileError, errors::kGoFileErrorMessage);
  }
  auto json = parse_json_strict(reply.body);
  if (json && json->is_object()) {
    auto status = json->find("status");
    if (status != json->end() && status->is_string()) {
      const auto& text = status->get_ref<const std::string&>();
      // Compared exactly: "OK" is not accepted, whereas the not-found text below is matched in any
      // ASCII case.
      if (text == "ok") return {};
      if (allow_not_found) {
        std::string lowered = text;
        std::ranges::transform(lowered, lowered.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (lowered == "notfound") return {};
      }
    }
  }
  // Reached by a 2xx reply whose body is not JSON, is not an object, has no text status or names
  // another one.
  return fail(service_error(errors::kGoFileApiStatusMessage));
}

// The page link is required and checked strictly, because it becomes the share link. A missing
// guest token is no error: the field then stays empty.
Result<GoFileUpload> parse_gofile_upload(std::string_view body) {
  auto json = parse_json_strict(body);
  if (!json) {
    return fail(service_error(errors::kGoFileInvalidReplyMessage,
                              json.error().internal_cause().value_or(json.error().message())));
  }
  if (!json->is_object()) return fail(service_error(errors::kGoFileNoMetadataMessage));
  auto data = json->find("data");
  if (data == json->end() || !data->is_object()) return fail(service_error(errors::kGoFileNoMetadataMessage));

  auto page = data->find("downloadPage");
  // A blank link counts as a missing one; otherwise the text is parsed as it came, without
  // trimming.
  if (page == data->end() || !page->is_string() ||
      trim_unicode_white_space(page->get_ref<const std::string&>()).empty()) {
    return fail(service_error(errors::kGoFileNoPageMessage));
  }
  auto url = http::Url::parse(page->get_ref<const std::string&>());
  if (!url) return fail(service_error(errors::kGoFileInvalidPageMessage));
  // Only a plain https link on the page host under "/d/" passes: "/d/abc" does, "/d/abc?x=1" does
  // not. The port is not compared, which is why the length limit leaves room for one.
  const bool expected_page = url->scheme() == "https" && url->host() == build::kGoFilePageHost && !url->query() &&
                             !url->fragment() && !url->user() && !url->password() && url->path().size() >= 3 &&
                             url->path().starts_with("/d/") &&
                             url->text().size() <= longest_gofile_share_url().size();
  if (!expected_page) return fail(service_error(errors::kGoFileUnexpectedPageMessage));

  GoFileUpload upload;
  // The prefix checked above ensures that a slash is found. "/d/a/b" gives "b", and "/d/" gives an
  // empty code that is_gofile_id refuses.
  upload.share_code = url->path().substr(url->path().rfind('/') + 1);
  if (!is_gofile_id(upload.share_code)) return fail(service_error(errors::kGoFileInvalidShareCodeMessage));

  // Without a usable id in the reply, the share code stands in for the content id.
  upload.content_id = content_id_of(*data).value_or(upload.share_code);
  upload.guest_token = guest_token_of(*data);
  upload.share_url = url->text();
  return upload;
}

// Gives a handle only when both halves are there, since gofile_delete needs an id and a token.
// Every other case is an empty result rather than an error.
std::optional<GoFileHandle> gofile_handle_of_refused_reply(std::string_view body) {
  auto json = parse_json_strict(body);
  if (!json || !json->is_object()) return std::nullopt;
  auto data = json->find("data");
  if (data == json->end() || !data->is_object()) return std::nullopt;
  auto token = guest_token_of(*data);
  if (!token) return std::nullopt;
  auto content_id = content_id_of(*data);
  if (!content_id) {
    // The link is read only when the data gives no usable id, and only for its last path segment:
    // its scheme and host are not compared, as the link itself is not passed on.
    auto page = data->find("downloadPage");
    if (page == data->end() || !page->is_string()) return std::nullopt;
    auto url = http::Url::parse(page->get_ref<const std::string&>());
    if (!url) return std::nullopt;
    // If the path had no slash, rfind would give npos, which wraps to 0 when 1 is added, so the
    // whole path would be taken as the code.
    std::string code = url->path().substr(url->path().rfind('/') + 1);
    if (!is_gofile_id(code)) return std::nullopt;
    content_id = std::move(code);
  }
  return GoFileHandle{std::move(*content_id), std::move(*token)};
}

std::string longest_gofile_share_url() {
  return https_url(build::kGoFilePageHost, ":65535/d/") + std::string(kMaxShareCodeBytes, 'x');
}

// Rebuilds the link from the code alone. The check comes first so that the code stays a single
// path segment: "a/b" or "a?b" is refused, as is an absent code.
Result<std::string> gofile_share_link(const GoFileClient&, const std::optional<std::string>& share_code) {
  if (!share_code || !is_gofile_id(*share_code)) {
    return fail(AppError(errors::kInvalidInput, std::string(errors::kGoFileShareCodeMissingMessage)));
  }
  return https_url(build::kGoFilePageHost, "/d/") + *share_code;
}

}  // namespace kestrum
