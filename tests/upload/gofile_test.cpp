// The GoFile client: reply judging and parsing as tables, the transport on loopback TLS
// under GoFile's real host names, and the upload records it shares with the job.
#include "upload/gofile/gofile_client.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>

#include "build_config.h"
#include "core/error_catalogue.h"
#include "support/progress_log.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_transport.h"
#include "upload/upload_records.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedReply;

// Scheme and host of the share links, taken from the build configuration so that the expected
// values below follow the host the parser is built with.
const std::string kPage = std::string("https://") + build::kGoFilePageHost;

// Wraps `data` in the envelope of a successful reply. The status is lower-case "ok", the spelling
// the status table accepts; a test that needs another spelling writes its body by hand.
std::string upload_body(const OrderedJson& data) { return OrderedJson{{"status", "ok"}, {"data", data}}.dump(); }

// A row expects either one exact refusal message or all four fields of the parsed upload. A row
// that names no guest token expects none, because the whole struct is compared at the end.
TEST(GoFileRepliesTest, ParseUploadTable) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view error;  // empty: success
    std::string share_url = {};
    std::string share_code = {};
    std::string content_id = {};
    std::optional<std::string> guest_token = {};
  };
  // The same host in capitals: the accepted link must come back with its host in lower case while
  // the code keeps its case, "Ab1". The cast to unsigned char is needed because std::toupper is
  // undefined for negative char values.
  const std::string upper = "https://" + [] {
    std::string host = build::kGoFilePageHost;
    for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return host;
  }();
  // Lengths on both sides of the token limits: 16 and 512 bytes are kept, 15 and 513 are dropped.
  // A dropped token does not refuse the reply; the upload just comes back without one.
  const std::string t16(16, 'k'), t512(512, 'k'), t513(513, 'k'), t15(15, 'k');
  // The share code is the last path segment, so /d/folder/Ab1 gives "Ab1". Without a usable id the
  // content id falls back to that code. A number is passed over: parentFolder 7 with folderId "f1"
  // gives "f1". A string that breaks the rule ends the search: parentFolder "a b" gives "Ab1", not
  // "f1". The token fields follow the same pattern, so a ten-character guestToken hides a good
  // token.
  const std::vector<Case> cases = {
      {"plain page", upload_body({{"downloadPage", kPage + "/d/Ab-1_x"}}), "", kPage + "/d/Ab-1_x", "Ab-1_x", "Ab-1_x"},
      {"upper-case host with a port", upload_body({{"downloadPage", upper + ":8443/d/Ab1"}}), "", kPage + ":8443/d/Ab1",
       "Ab1", "Ab1"},
      {"nested folder", upload_body({{"downloadPage", kPage + "/d/folder/Ab1"}}), "", kPage + "/d/folder/Ab1", "Ab1",
       "Ab1"},
      {"query", upload_body({{"downloadPage", kPage + "/d/Ab1?x=1"}}), errors::kGoFileUnexpectedPageMessage},
      {"fragment", upload_body({{"downloadPage", kPage + "/d/Ab1#top"}}), errors::kGoFileUnexpectedPageMessage},
      {"http", upload_body({{"downloadPage", "http://" + std::string(build::kGoFilePageHost) + "/d/Ab1"}}),
       errors::kGoFileUnexpectedPageMessage},
      {"other host", upload_body({{"downloadPage", "https://evil.test/d/Ab1"}}), errors::kGoFileUnexpectedPageMessage},
      {"user name", upload_body({{"downloadPage", "https://me@" + std::string(build::kGoFilePageHost) + "/d/Ab1"}}),
       errors::kGoFileUnexpectedPageMessage},
      {"/d/ alone", upload_body({{"downloadPage", kPage + "/d/"}}), errors::kGoFileInvalidShareCodeMessage},
      {"129-character code", upload_body({{"downloadPage", kPage + "/d/" + std::string(129, 'a')}}),
       errors::kGoFileInvalidShareCodeMessage},
      {"spaces only", upload_body({{"downloadPage", "   "}}), errors::kGoFileNoPageMessage},
      {"number page", upload_body({{"downloadPage", 42}}), errors::kGoFileNoPageMessage},
      {"not a URL", upload_body({{"downloadPage", "no page"}}), errors::kGoFileInvalidPageMessage},
      {"no data", R"({"status":"ok"})", errors::kGoFileNoMetadataMessage},
      {"data null", R"({"status":"ok","data":null})", errors::kGoFileNoMetadataMessage},
      {"top-level array", "[]", errors::kGoFileNoMetadataMessage},
      {"not JSON", "<html>", errors::kGoFileInvalidReplyMessage},
      // Content id: the first string candidate decides.
      {"parentFolder with a space",
       upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"parentFolder", "a b"}, {"folderId", "f1"}}), "",
       kPage + "/d/Ab1", "Ab1", "Ab1"},
      {"parentFolder a number",
       upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"parentFolder", 7}, {"folderId", "f1"}}), "", kPage + "/d/Ab1",
       "Ab1", "f1"},
      {"id last", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"id", "i-9"}}), "", kPage + "/d/Ab1", "Ab1", "i-9"},
      // Guest token: 16 to 512 bytes, not blank, no control character, first string wins.
      {"token 15", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", t15}}), "", kPage + "/d/Ab1", "Ab1",
       "Ab1", std::nullopt},
      {"token 16", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", t16}}), "", kPage + "/d/Ab1", "Ab1",
       "Ab1", t16},
      {"token 512", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", t512}}), "", kPage + "/d/Ab1",
       "Ab1", "Ab1", t512},
      {"token 513", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", t513}}), "", kPage + "/d/Ab1",
       "Ab1", "Ab1", std::nullopt},
      {"token with a tab", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", t16 + "\t"}}), "",
       kPage + "/d/Ab1", "Ab1", "Ab1", std::nullopt},
      {"token with U+0085", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", t16 + "\xC2\x85"}}), "",
       kPage + "/d/Ab1", "Ab1", "Ab1", std::nullopt},
      {"blank token", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", std::string(20, ' ')}}), "",
       kPage + "/d/Ab1", "Ab1", "Ab1", std::nullopt},
      {"leading spaces kept", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", "  " + t16}}), "",
       kPage + "/d/Ab1", "Ab1", "Ab1", "  " + t16},
      {"guestToken a number", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", 5}, {"token", t16}}), "",
       kPage + "/d/Ab1", "Ab1", "Ab1", t16},
      {"short guestToken hides token",
       upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"guestToken", "0123456789"}, {"token", t16}}), "",
       kPage + "/d/Ab1", "Ab1", "Ab1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_gofile_upload(c.body);
    if (!c.error.empty()) {
      // The error may be read only once the result is known to hold no value. An ASSERT that fails
      // here leaves the whole test, so the rows after it do not run.
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().code(), errors::kUploadServiceError);
      EXPECT_EQ(parsed.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().debug_string();
    // Comparing the whole struct also catches a token that should have been dropped and a content
    // id taken from the wrong field.
    EXPECT_EQ(*parsed, (GoFileUpload{c.share_url, c.share_code, c.content_id, c.guest_token}));
  }
}

// What a message reserves for a GoFile link before the upload must hold every link the
// reader accepts: a port and folders are accepted only as long as the whole link fits.
TEST(GoFileRepliesTest, NoAcceptedLinkIsLongerThanTheLongestReserved) {
  // The bound is the size of the link the client itself names as the longest, so a change to that
  // link moves the limit checked here with it.
  const std::size_t longest = longest_gofile_share_url().size();
  const std::string code(128, 'c');
  // Lengths after scheme and host decide these rows. A five-digit port with the longest code takes
  // 6 + 3 + 128 = 137 characters and passes. The same code under "folder/" takes 3 + 7 + 128 = 138
  // and is refused. A folder of 130 letters before "/Ab1" takes 3 + 130 + 4 = 137 and just fits.
  const struct {
    const char* name;
    std::string page;
    bool accepted;
  } cases[] = {
      {"longest code", kPage + "/d/" + code, true},
      {"longest code and a five-digit port", kPage + ":65535/d/" + code, true},
      {"longest code and a four-digit port", kPage + ":8443/d/" + code, true},
      {"longest code in a folder", kPage + "/d/folder/" + code, false},
      {"a short code under many folders", kPage + "/d/" + std::string(200, 'f') + "/Ab1", false},
      {"a folder that just fits", kPage + "/d/" + std::string(130, 'f') + "/Ab1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token of 20 characters is within its limits, so a refused row still has what the handle
    // check below needs.
    auto parsed = parse_gofile_upload(upload_body({{"downloadPage", c.page}, {"guestToken", std::string(20, 'k')}}));
    if (!c.accepted) {
      ASSERT_FALSE(parsed);
      // A link that is too long gets the message of an unexpected page, not the one for a bad
      // share code, although its last segment is a valid code.
      EXPECT_EQ(parsed.error().message(), errors::kGoFileUnexpectedPageMessage);
      // The content it names is still taken down, as for any refused reply.
      EXPECT_TRUE(gofile_handle_of_refused_reply(
          upload_body({{"downloadPage", c.page}, {"guestToken", std::string(20, 'k')}})));
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().debug_string();
    // The length is measured on the link as parsed, which is the text a message would carry, not
    // on the page in the reply.
    EXPECT_LE(parsed->share_url.size(), longest) << parsed->share_url;
  }
}

// A handle needs both a usable token and something to name the content: an id, or failing that the
// code in the page link. If either half is missing there is no handle.
TEST(GoFileRepliesTest, RefusedRepliesNameWhatCanDeleteTheirContent) {
  const std::string token(20, 'k');
  // The first row is written by hand because its status is "OK", which the status check refuses;
  // the handle is read all the same. An id that breaks its rule, "a b", gives way to the page's
  // code "Ab1", and a query that makes the link unacceptable does not stop its code from being
  // used.
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> content_id;  // absent: nothing to delete with
  } cases[] = {
      {"status OK", R"({"status":"OK","data":{"parentFolder":"f1","guestToken":")" + token + R"("}})", "f1"},
      {"page with a query, no candidate",
       upload_body({{"downloadPage", kPage + "/d/Ab1?x=1"}, {"token", token}}), "Ab1"},
      {"candidate breaking its rule", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"id", "a b"}, {"token", token}}),
       "Ab1"},
      {"no token", upload_body({{"downloadPage", kPage + "/d/Ab1"}, {"parentFolder", "f1"}}), std::nullopt},
      {"token too short", upload_body({{"parentFolder", "f1"}, {"guestToken", "short"}}), std::nullopt},
      {"neither content id nor page", upload_body({{"guestToken", token}}), std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto handle = gofile_handle_of_refused_reply(c.body);
    // Presence is compared first, so that past the next line both optionals are known to hold a
    // value and can be dereferenced.
    ASSERT_EQ(handle.has_value(), c.content_id.has_value());
    if (!handle) continue;
    EXPECT_EQ(handle->content_id, *c.content_id);
    EXPECT_EQ(handle->guest_token, token);
  }
}

// Judging goes by the HTTP status first and looks at the body's own status field for 2xx replies.
// The two kinds of refusal carry different error codes and details, which the end of the loop
// tells apart.
TEST(GoFileRepliesTest, StatusTable) {
  struct Case {
    std::uint16_t status;
    std::string body;
    // Whether content that is already gone counts as success, be it said by a 404 or by a 200
    // whose body says "NotFound".
    bool allow_not_found;
    std::string_view code;  // empty: success
  };
  // A 404 that is allowed passes without its body being parsed ("not json"), and one that is not
  // allowed fails even if the body says "ok". The flag excuses nothing else: 401 and 599 still
  // fail with it set. In a 2xx body the spelling must match, so "OK" is refused, as is a status
  // that is a number.
  const std::vector<Case> cases = {
      {200, R"({"status":"ok"})", false, ""},
      {200, R"({"status":"OK"})", true, errors::kUploadServiceError},
      {200, R"({"status":"NotFound"})", true, ""},
      {200, R"({"status":"NotFound"})", false, errors::kUploadServiceError},
      {200, "<html></html>", true, errors::kUploadServiceError},
      {204, R"({"status":7})", false, errors::kUploadServiceError},
      {404, "not json", true, ""},
      {404, R"({"status":"ok"})", false, errors::kGoFileError},
      {302, "", false, errors::kGoFileError},
      {413, "", false, errors::kGoFileTooLarge},
      {429, "", false, errors::kGoFileRateLimit},
      {500, "", false, errors::kGoFileUnavailable},
      {599, "", true, errors::kGoFileUnavailable},
      {401, "", true, errors::kGoFileError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto checked = check_gofile_status(GoFileReply{c.status, c.body, std::nullopt}, c.allow_not_found);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << checked.error().debug_string();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code(), c.code);
    // A refusal based on the body has one fixed message and an empty context. A refusal based on
    // the HTTP status records that number in the context instead.
    if (c.code == errors::kUploadServiceError) {
      EXPECT_EQ(checked.error().message(), errors::kGoFileApiStatusMessage);
      EXPECT_TRUE(checked.error().context().empty());
    } else {
      EXPECT_EQ(checked.error().context().at("status"), c.status);
    }
  }
}

TEST(GoFileRepliesTest, ShareLinkNeedsAValidCode) {
  // Both pointers are null because making a link is expected to need nothing but the code.
  const GoFileClient client("gofile-fallback", nullptr, nullptr);
  // The longest code allowed, 128 characters. With value_or a refused link shows up as a plain
  // mismatch instead of a read of a missing value.
  EXPECT_EQ(gofile_share_link(client, std::string(128, 'a')).value_or(""), kPage + "/d/" + std::string(128, 'a'));
  // No code, an empty one, one character past the limit, and a character outside the permitted
  // set. The caller gets the same code and message for all four.
  for (const std::optional<std::string>& code :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(std::string(129, 'a')),
        std::optional<std::string>("a.b")}) {
    auto link = gofile_share_link(client, code);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code(), errors::kInvalidInput);
    EXPECT_EQ(link.error().message(), errors::kGoFileShareCodeMissingMessage);
  }
}

// A request may come as an object, read by field name, or as an array, read by position. Both
// forms must give the same record.
TEST(UploadRecordsTest, RequestDecodingTable) {
  struct Case {
    std::string json;
    std::string_view fails_with;  // part of the decoding text; empty: decodes
  };
  // An unknown field such as "x" is ignored, but a repeated draftId is refused. An array must have
  // exactly five elements, so a job id can be given only by name. When jobId is present it must be
  // a lower-case UUID: null, a number, "job-1" and the upper-case spelling are all refused.
  const std::vector<Case> cases = {
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":0,"acknowledgeFindings":true,"x":[1]})", ""},
      {R"(["d","t","",60,true])", ""},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":1,"acknowledgeFindings":true,"jobId":null})", "jobId"},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":1,"acknowledgeFindings":true,"jobId":7})", "jobId"},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":1,"acknowledgeFindings":true,"jobId":"job-1"})",
       "jobId"},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":1,"acknowledgeFindings":true,)"
       R"("jobId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
       "jobId"},
      {R"(["d","t","",60])", "struct UploadRequest with 5 elements"},
      {R"(["d","t","",60,true,1])", "struct UploadRequest with 5 elements"},
      {R"("d")", "struct UploadRequest"},
      {"null", "struct UploadRequest"},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":0})", "acknowledgeFindings"},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":-1,"acknowledgeFindings":true})", "ttlSeconds"},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":1.5,"acknowledgeFindings":true})", "ttlSeconds"},
      {R"({"draftId":"d","title":"t","description":"","ttlSeconds":1,"acknowledgeFindings":"yes"})",
       "acknowledgeFindings"},
      {R"({"draftId":"d","draftId":"e","title":"t","description":"","ttlSeconds":1,"acknowledgeFindings":true})",
       "draftId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = parse_json_strict(c.json);
    // Either step may refuse the text. The parser's error is carried over into the decoder's
    // result type, so the checks below need not know which one it was.
    auto request = value ? upload_request_from_json(*value) : std::unexpected(value.error());
    if (c.fails_with.empty()) {
      ASSERT_TRUE(request) << request.error().debug_string();
      EXPECT_EQ(request->draft_id, "d");
      continue;
    }
    ASSERT_FALSE(request);
    // The field at fault is looked for in the internal cause. An absent cause becomes an empty
    // string, in which a non-empty text is not found, so the row fails as it should.
    EXPECT_NE(request.error().internal_cause().value_or("").find(c.fails_with), std::string::npos)
        << request.error().debug_string();
  }
  // Dereferenced unchecked: this same text is a row of the table, and the test would have ended
  // there had it not decoded.
  auto array = upload_request_from_json(*parse_json_strict(R"(["d","t","",60,true])"));
  EXPECT_EQ(*array, (UploadRequest{"d", "t", "", 60, true}));
  // The page names its own job; without a name the job makes one.
  auto named = upload_request_from_json(*parse_json_strict(
      R"({"draftId":"d","title":"t","description":"","ttlSeconds":60,"acknowledgeFindings":true,)"
      R"("jobId":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));
  ASSERT_TRUE(named) << named.error().debug_string();
  EXPECT_EQ(named->job_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(array->job_id, std::nullopt);
}

// Members are built in the order they are declared: the server needs the authority, and the
// transport needs both. They are destroyed in reverse, so the transport goes before the server it
// talks to.
class GoFileTransportTest : public ::testing::Test {
 protected:
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer server{authority,
                                      {build::kGoFileUploadHost, build::kGoFileApiHost, build::kGoFilePageHost}};
  testing::TempDir dir;
  // Twenty seconds leaves a loaded machine ample time for a loopback exchange, yet ends a call
  // that waits for something that never comes.
  HttpsGoFileTransport transport{testing::loopback_transport(server, authority, 20s)};
  testing::ProgressLog progress;

  // Writes the content to a file and declares its true size. A test that wants the two to disagree
  // changes `size` or `path` on the returned value. Each call writes to the same file name, so use
  // an input before making the next.
  UploadInput input(std::string_view content, std::string mime = "text/plain") {
    return UploadInput{.job_id = "job-1",
                       .path = dir.write("upload.bin", content),
                       .file_name = "notes.txt",
                       .mime_type = std::move(mime),
                       .title = "",
                       .description = "",
                       .size = content.size(),
                       .ttl_seconds = 3600};
  }
};

TEST_F(GoFileTransportTest, UploadSendsOnePartWithOneEventPerChunk) {
  const std::string content(10'000, 'z');
  // The scripted reply is queued before the call, since the request is answered while upload() is
  // still running.
  server.enqueue({.status = 200, .body = upload_body({{"downloadPage", kPage + "/d/Ab1"}})});
  auto reply = transport.upload(input(content), progress.sink(), {});
  ASSERT_TRUE(reply) << reply.error().debug_string();
  EXPECT_EQ(reply->status, 200);
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method + " " + sent.target, "POST /uploadfile");
  EXPECT_EQ(sent.header("Host"), build::kGoFileUploadHost);
  EXPECT_EQ(sent.header("User-Agent"), "Kestrum/0.1.0");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  ASSERT_EQ(sent.parts.size(), 1u);
  EXPECT_EQ(sent.parts[0].name, "file");
  EXPECT_EQ(sent.parts[0].file_name, "notes.txt");
  EXPECT_EQ(sent.parts[0].content_type, "text/plain");
  EXPECT_EQ(sent.parts[0].content, content);
  // This loop would also pass with no events at all; the exact list of totals after it rules that
  // out.
  for (const auto& event : progress.events) {
    EXPECT_EQ(event.total_bytes, 10'000u);
    EXPECT_EQ(event.message, "Upload de secours vers GoFile…");
  }
  // The counts are running totals, one per chunk of 4096 bytes: 4096, 8192, then the last 1808
  // bytes bring it to 10,000.
  EXPECT_EQ(progress.sent(), (std::vector<std::uint64_t>{4096, 8192, 10'000}));

  // An empty file sends an empty part and emits nothing.
  progress.events.clear();
  // A body of "{}" is enough here: upload() hands the reply back without judging it, and parsing
  // is a separate step.
  server.enqueue({.status = 200, .body = "{}"});
  ASSERT_TRUE(transport.upload(input(""), progress.sink(), {}));
  EXPECT_TRUE(progress.events.empty());
  // Index 1, because the server's log still holds the first upload of this test.
  EXPECT_EQ(server.requests().at(1).parts.at(0).content, "");
}

// A prepared file that changed since it was packed is a local fault, not GoFile's.
TEST_F(GoFileTransportTest, FileThatChangedSizeIsAFileReadError) {
  // Both directions count: with 10 declared the file ends too early, and with 3 declared bytes are
  // left over after the promised length.
  for (std::uint64_t declared : {10u, 3u}) {  // the file holds 5 bytes
    SCOPED_TRACE(declared);
    UploadInput in = input("short");
    in.size = declared;
    auto reply = transport.upload(in, progress.sink(), {});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), errors::kFileReadError) << reply.error().debug_string();
  }
}

// A fault of this process while a sound file streams (here a progress sink that throws)
// is not the file's: not FILE_READ_ERROR "Le fichier préparé ne peut pas être ouvert.".
TEST_F(GoFileTransportTest, AFailureBesideASoundFileIsNotAFileReadError) {
  const auto throwing = [](UploadProgress event) {
    // The first event, at 4096, is let through and the second, at 8192, throws. The failure
    // therefore comes in the middle of a transfer that was going well.
    if (event.bytes_sent >= 8192) throw std::runtime_error("the sink failed");
  };
  auto reply = transport.upload(input(std::string(10'000, 'g')), throwing, {});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code(), errors::kBackgroundTaskError) << reply.error().debug_string();
}

TEST_F(GoFileTransportTest, FailuresBeforeAndAfterTheRequest) {
  {  // The file is opened first, then the MIME type is judged; neither sends anything.
    // This input has two faults, a missing file and a bad MIME type. Getting the file error shows
    // which of them is looked at first.
    auto missing = input("x", "not a type");
    missing.path = dir / "absent";
    auto reply = transport.upload(missing, progress.sink(), {});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), errors::kFileReadError);
    auto bad_type = transport.upload(input("x", "not a type"), progress.sink(), {});
    ASSERT_FALSE(bad_type);
    EXPECT_EQ(bad_type.error().code(), errors::kInvalidInput);
    EXPECT_EQ(bad_type.error().message(), errors::kInvalidMimeTypeMessage);
    EXPECT_TRUE(server.requests().empty());
  }
  struct Case {
    ScriptedReply reply;
    std::string_view message;  // empty: read as it is
  };
  // The cap is 65,536 bytes. One byte more is refused both when it is declared, here with two
  // bytes really sent, and when a chunked body has no declared length and must be counted. Exactly
  // 65,536 passes. A redirect is handed back as it is, not followed.
  const std::vector<Case> cases = {
      {{.status = 200, .body = "{}", .declared_length = 65'537}, errors::kGoFileReplyTooLargeMessage},
      {{.status = 200, .body = std::string(65'537, ' '), .chunked = true}, errors::kGoFileReplyTooLargeMessage},
      {{.status = 200, .body = std::string(65'536, ' ')}, ""},
      {{.status = 200, .body = "\xFF\xFE"}, errors::kGoFileReplyNotUtf8Message},
      {{.status = 302, .headers = {{"Location", kPage + "/elsewhere"}}, .body = ""}, ""},
      // The body of a refused reply is never looked at, so it is not read: one that would
      // never end cannot hold the call.
      {{.status = 404, .body = "", .declared_length = 1'000}, ""},
      {{.status = 500, .body = "", .declared_length = 1'000}, ""},
  };
  for (const auto& c : cases) {
    server.enqueue(c.reply);
    // remove() reports what the server said without judging it, so a 404 or a 500 is a successful
    // call at this level. check_gofile_status is what turns it into an error.
    auto reply = transport.remove("c1", "token-0123456789abcdef");
    if (c.message.empty()) {
      ASSERT_TRUE(reply) << reply.error().debug_string();
      EXPECT_EQ(reply->status, c.reply.status);
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), errors::kUploadServiceError);
    EXPECT_EQ(reply.error().message(), c.message);
  }
}

// A take-down in flight ends at once when its token fires: a quit does not wait out its
// time limit.
TEST_F(GoFileTransportTest, TakeDownInFlightEndsWhenItsTokenFires) {
  server.enqueue({.stall = true});
  CancellationSource quit;
  // The async policy is required: a deferred call would start only at get(), and the wait for its
  // request would run out first.
  auto pending = std::async(std::launch::async,
                            [&] { return transport.take_down("c1", "token-0123456789abcdef", quit.get_token()); });
  // The token must fire after the request has reached the server. Fired earlier, it would stop the
  // call before sending, which is a different path.
  ASSERT_TRUE(server.wait_for_requests(1, 20s));
  quit.request_stop();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  const auto reply = pending.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code(), errors::kUploadServiceError);
  // The caller sees a take-down ended by its token as a network failure; there is no separate code
  // for it here.
  EXPECT_EQ(reply.error().message(), errors::kGoFileNetworkMessage);
}

// An upload reply whose connection ends before its declared length is handed back marked,
// with the bytes that came (the job still finds in them what GoFile made public); judging
// it refuses it as unreadable, whatever those bytes say.
TEST_F(GoFileTransportTest, UploadReplyCutShortKeepsTheBytesThatCame) {
  const std::string body = upload_body({{"downloadPage", kPage + "/d/Ab1"}});
  // Declares 50 bytes more than it sends, so the reply is incomplete although all of the JSON
  // arrives.
  server.enqueue({.status = 200, .body = body, .declared_length = body.size() + 50});
  auto pending = std::async(std::launch::async, [&] { return transport.upload(input("abc"), progress.sink(), {}); });
  // The held reply is released only after it has started. The connection then closes with the body
  // out and the declared rest missing.
  ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty() && r.back().reply_started; }, 20s));
  server.release_held_replies();
  ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
  auto reply = pending.get();
  ASSERT_TRUE(reply) << reply.error().debug_string();
  EXPECT_EQ(reply->body, body);
  ASSERT_TRUE(reply->cut_short);
  auto judged = check_gofile_status(*reply, false);
  ASSERT_FALSE(judged);
  EXPECT_EQ(judged.error().message(), errors::kGoFileReplyUnreadableMessage);
  // The reason kept in the mark becomes the internal cause of the error, so the detail of the
  // broken connection is not lost when the reply is judged.
  EXPECT_EQ(judged.error().internal_cause(), reply->cut_short);
}

TEST(UploadRecordsTest, ProgressEventsReachTheSinkAsThePageReadsThem) {
  // Stores the serialized text rather than the JSON value, so that the field names and their order
  // are compared too.
  struct Sink final : EventSink {
    std::vector<std::pair<std::string, std::string>> seen;
    void emit(std::string_view name, const OrderedJson& payload) noexcept override {
      seen.emplace_back(std::string(name), payload.dump());
    }
  };
  auto sink = std::make_shared<Sink>();
  make_progress_sink(sink)(UploadProgress{"j", "uploading", 5, 10, "Upload de secours vers GoFile…"});
  make_progress_sink(nullptr)(UploadProgress{});  // nobody listens: nothing fails
  // One event in all: the call made with no sink added nothing.
  ASSERT_EQ(sink->seen.size(), 1u);
  EXPECT_EQ(sink->seen[0].first, "upload-progress");
  // An exact text comparison: camel-case names in this order, numbers as numbers, and the accented
  // and special characters as plain UTF-8, not escaped.
  EXPECT_EQ(
      sink->seen[0].second,
      R"({"jobId":"j","stage":"uploading","bytesSent":5,"totalBytes":10,"message":"Upload de secours vers GoFile…"})");
}

}  // namespace
}  // namespace kestrum
