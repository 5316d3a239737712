// The drop service's reply rules and record decoding, as tables of what passes and fails.
#include <gtest/gtest.h>

#include <string>

#include "build_config.h"
#include "core/error_catalogue.h"
#include "upload/ombrail/device_identity.h"
#include "upload/ombrail/ombrail_api.h"
#include "upload/ombrail/reply_checks.h"

namespace kestrum {
namespace {

// Sixteen bytes of letters, digits, underscore and hyphen, a shape the id check accepts. The URL
// and header checks below receive it as the expected id and refuse replies that name another one.
constexpr std::string_view kId = "AbC123_-xyZ78901";

// The detail of an OMBRAIL_INVALID_RESPONSE, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
  if (result) return "ok";
  // Both expectations are non-fatal, so a wrong code is reported and the detail is still returned
  // for the caller's comparison. A missing cause becomes an empty string, which matches none of
  // the expected texts.
  EXPECT_EQ(result.error().code(), errors::kOmbrailInvalidResponse);
  EXPECT_FALSE(result.error().recoverable());
  return result.error().internal_cause().value_or("");
}

// Path and query vary separately, so a case can break one and keep the other sound. The host comes
// from the build's configuration, and the default path ends in the same id as kId.
std::string storage(std::string_view query,
                    std::string_view path = "/ombrail-drop-production/uploads/AbC123_-xyZ78901") {
  return "https://" + std::string(build::kOmbrailStorageHost) + std::string(path) + std::string(query);
}

// Sixty-four characters is the length that passes; the storage table also tries 63 and 65. It must
// stay above kGoodQuery, which copies it during initialisation of this file's globals.
const std::string kSignature(64, 's');
const std::string kGoodQuery =
    "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=key%2F20261217&X-Amz-Expires=300&X-Amz-Signature=" + kSignature;

// The value goes into the query as written, without escaping, so a case can tell "%2B300" from
// "+300".
std::string query_with_expires(std::string_view expires) {
  return "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=c&X-Amz-Expires=" + std::string(expires) +
         "&X-Amz-Signature=" + kSignature;
}

// The rule counts bytes, not characters: fourteen ASCII bytes plus the two bytes of one accented
// letter make 16, and the id still fails because those bytes are outside the alphabet. Sixteen
// hyphens pass, so no letter or digit is required.
TEST(OmbrailReplyChecks, UploadIds) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {std::string(kId), true},
      {"----------------", true},
      {"AbC123_-xyZ7890", false},    // 15
      {"AbC123_-xyZ789012", false},  // 17
      {"AbC123_-xyZ7890.", false},
      {"AbC123_-xyZ7890 ", false},
      {"AbC123_-xyZ789\xC3\xA9", false},  // 16 bytes, one non-ASCII letter
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(outcome(validate_upload_id(c.id)), c.valid ? "ok" : "invalid upload id");
  }
}

// Scheme and host compare without regard to case, while the path is exact: "/D/" fails where "/d/"
// passes. A bare "?" or "#" is refused although it adds an empty query or fragment, so the check
// has to tell an empty part from an absent one.
TEST(OmbrailReplyChecks, ShareUrls) {
  const std::string drop(build::kOmbrailDropHost);
  std::string upper_host = drop;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF, which a plain char may hold.
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://" + drop + "/d/" + std::string(kId), "ok"},
      {"HTTPS://" + upper_host + "/d/" + std::string(kId), "ok"},
      {"https://" + drop + ":8443/d/" + std::string(kId), "ok"},  // the port is not examined
      {"http://" + drop + "/d/" + std::string(kId), "unexpected share URL"},
      {"https://elsewhere.invalid/d/" + std::string(kId), "unexpected share URL"},
      {"https://user@" + drop + "/d/" + std::string(kId), "unexpected share URL"},
      {"https://" + drop + "/d/" + std::string(kId) + "?", "unexpected share URL"},
      {"https://" + drop + "/d/" + std::string(kId) + "?a=b", "unexpected share URL"},
      {"https://" + drop + "/d/" + std::string(kId) + "#", "unexpected share URL"},
      {"https://" + drop + "/d/" + std::string(kId) + "/", "unexpected share URL"},
      {"https://" + drop + "/D/" + std::string(kId), "unexpected share URL"},
      {"https://" + drop + "/d/AbC123_-xyZ78902", "unexpected share URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outcome(validate_share_url(c.url, kId)), c.expected);
  }
  // Not a URL at all: the parser's own text is the detail.
  const auto unparsable = validate_share_url("not a url", kId);
  // This has to be fatal, since the next line reads the error of the result.
  ASSERT_FALSE(unparsable);
  EXPECT_NE(unparsable.error().internal_cause(), "unexpected share URL");
}

// The lifetime must be a number from 1 to 300, with leading zeros and an escaped plus sign
// allowed. The value 18446744073709551617 is 2^64 + 1 and would wrap to 1 in 64 bits, so it
// catches a parser that ignores overflow. Parameter names and the algorithm compare with their
// case, the credential must not be empty, and unknown extra parameters are tolerated.
TEST(OmbrailReplyChecks, StorageUrls) {
  const struct {
    std::string url;
    bool valid;
  } cases[] = {
      {storage(kGoodQuery), true},
      {storage(query_with_expires("1")), true},
      {storage(query_with_expires("%2B300")), true},  // "+300" once percent-decoded
      {storage(query_with_expires("+300")), false},   // a bare "+" in a query reads as a space
      {storage(query_with_expires("0300")), true},
      {storage(query_with_expires("0")), false},
      {storage(query_with_expires("301")), false},
      {storage(query_with_expires("-1")), false},
      {storage(query_with_expires("%2B")), false},
      {storage(query_with_expires("")), false},
      {storage(query_with_expires("18446744073709551617")), false},
      {storage(query_with_expires("300") + "&X-Amz-Expires=900"), false},  // the last one decides
      {storage(query_with_expires("900") + "&X-Amz-Expires=300"), true},
      {storage(kGoodQuery + "&X-Amz-Date=20261217T000000Z&other=1"), true},
      {storage("?x-amz-algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=c&X-Amz-Expires=300&X-Amz-Signature=" + kSignature),
       false},
      {storage("?X-Amz-Algorithm=aws4-hmac-sha256&X-Amz-Credential=c&X-Amz-Expires=300&X-Amz-Signature=" + kSignature),
       false},
      {storage("?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=&X-Amz-Expires=300&X-Amz-Signature=" + kSignature),
       false},
      {storage("?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=c&X-Amz-Expires=300&X-Amz-Signature=" +
               std::string(63, 's')),
       false},
      {storage("?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=c&X-Amz-Expires=300&X-Amz-Signature=" +
               std::string(65, 's')),
       false},
      {storage(""), false},
      {storage(kGoodQuery + "#"), false},
      {storage(kGoodQuery, "/other-bucket/uploads/AbC123_-xyZ78901"), false},
      {storage(kGoodQuery, "/ombrail-drop-production/uploads/AbC123_-xyZ78902"), false},
      {"https://elsewhere.invalid/ombrail-drop-production/uploads/AbC123_-xyZ78901" + kGoodQuery, false},
      {"https://u:p@" + std::string(build::kOmbrailStorageHost) + "/ombrail-drop-production/uploads/AbC123_-xyZ78901" +
           kGoodQuery,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outcome(validate_storage_url(c.url, kId)), c.valid ? "ok" : "unexpected storage URL");
  }
}

TEST(OmbrailReplyChecks, RequiredHeaders) {
  using Map = std::map<std::string, std::string>;
  // The sound set for an upload of 4097 bytes of text/plain. It is both the base of the altered
  // cases and the result expected from each case that passes.
  const Map good{{"content-type", "text/plain"},
                 {"if-none-match", "*"},
                 {"x-amz-meta-expected-size", "4097"},
                 {"x-amz-meta-upload-id", std::string(kId)}};
  // Map keys are case-sensitive, so adding "Content-Type" leaves "content-type" in place unless it
  // is also listed as removed. That is how "both spellings" ends up with five entries and
  // "Content-Type alone" with four.
  const auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> changes,
                        std::initializer_list<std::string> removed = {}) {
    Map out = good;
    for (const auto& name : removed) out.erase(name);
    // A plain insert would keep the old value of an existing name, and the cases with a wrong
    // value would then test the sound set.
    for (const auto& [name, value] : changes) out.insert_or_assign(name, value);
    return out;
  };
  // Two details separate the failures: a complete set with something added is "unexpected", while
  // a set in which a header is absent or has the wrong value is "missing or invalid".
  const struct {
    const char* label;
    Map received;
    std::string expected;
  } cases[] = {
      {"exact", good, "ok"},
      {"Content-Type alone", with({{"Content-Type", "text/plain"}}, {"content-type"}), "ok"},
      {"both spellings", with({{"Content-Type", "text/plain"}}), "unexpected upload headers"},
      {"extra content-length", with({{"content-length", "4097"}}), "unexpected upload headers"},
      {"three of four", with({}, {"if-none-match"}), "missing or invalid upload headers"},
      {"if-none-match not *", with({{"if-none-match", "**"}}), "missing or invalid upload headers"},
      {"leading zero size", with({{"x-amz-meta-expected-size", "04097"}}), "missing or invalid upload headers"},
      {"other upload id", with({{"x-amz-meta-upload-id", "AbC123_-xyZ78902"}}), "missing or invalid upload headers"},
      {"mime case differs", with({{"content-type", "Text/Plain"}}), "missing or invalid upload headers"},
      {"empty", Map{}, "missing or invalid upload headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The size goes in as a number but the header is text, and only its plain decimal form
    // matches: "4097" passes, "04097" does not.
    const auto result = validate_required_headers(c.received, kId, "text/plain", 4097);
    EXPECT_EQ(outcome(result), c.expected);
    if (result) {
      EXPECT_EQ(*result, good);  // lower-case names, received values
    }
  }
}

// Beyond the ASCII controls and DEL, the range U+0080 to U+009F counts, which UTF-8 writes as C2
// 80 to C2 9F. U+00A0 is C2 A0, just past the end. The NUL case gives its length of 5, because a C
// string would stop at the NUL.
TEST(OmbrailDeviceIdentity, ControlCharacters) {
  const struct {
    std::string text;
    bool control;
  } cases[] = {
      {"plain-token_123", false},         {"tab\there", true}, {std::string("nul\0x", 5), true}, {"del\x7F", true},
      {"next line \xC2\x85", true},        // U+0085
      {"c1 end \xC2\x9F", true},           // U+009F
      {"no-break \xC2\xA0 space", false},  // U+00A0
      {"e acute \xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_control_chars(c.text), c.control);
  }
}

// Fields may come by name or, as in ["i","t"], by position. Unknown members are skipped whole, but
// a repeated known one is an error. In the NUL case the object takes 34 of the 36 bytes, so the
// text keeps the NUL and one byte after it; without the explicit length it would end at the object
// and decode.
TEST(OmbrailRecords, DecodingIsStrict) {
  // Each text decoded as a DeviceResponse: "ok" or a diagnostic that must mention `names`.
  const struct {
    std::string text;
    std::string names;  // empty when it decodes
  } cases[] = {
      {R"({"deviceId":"i","deviceToken":"t"})", ""},
      {R"({"deviceId":"i","deviceToken":"t","expiresAt":{"x":[1,2]}})", ""},
      {R"(["i","t"])", ""},
      {" \n{\"deviceId\":\"i\",\"deviceToken\":\"t\"}\t", ""},
      {R"({"deviceId":"i","deviceId":"j","deviceToken":"t"})", "deviceId"},
      {R"({"deviceId":"i"})", "deviceToken"},
      {R"({"deviceId":7,"deviceToken":"t"})", "deviceId"},
      {R"(["i"])", "struct DeviceResponse"},
      {R"("text")", "struct DeviceResponse"},
      {R"({"deviceId":"i","deviceToken":"t"} x)", "x"},
      {"{\"deviceId\":\"\xFF\",\"deviceToken\":\"t\"}", "UTF-8"},
      // Repeats inside members the record does not name are skipped with them.
      {R"({"deviceId":"i","extra":1,"extra":2,"deviceToken":"t"})", ""},
      {R"({"deviceId":"i","more":[{"k":1,"k":2}],"deviceToken":"t"})", ""},
      {std::string("{\"deviceId\":\"i\",\"deviceToken\":\"t\"}\0junk", 36), "NUL"},
      {"\xEF\xBB\xBF{\"deviceId\":\"i\",\"deviceToken\":\"t\"}", "byte-order mark"},
      {std::string(200, '[') + std::string(200, ']'), "nesting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_record<DeviceResponse>(c.text);
    if (c.names.empty()) {
      ASSERT_TRUE(decoded) << decoded.error().debug_string();
      EXPECT_EQ(decoded->device_id, "i");
      EXPECT_EQ(decoded->device_token, "t");
    } else {
      ASSERT_FALSE(decoded);
      // Only a part of the diagnostic is looked for, so its remaining wording may change without
      // breaking the table.
      EXPECT_NE(decoded.error().internal_cause().value_or("").find(c.names), std::string::npos)
          << decoded.error().debug_string();
    }
  }
}

// A later field of the wrong type after earlier fields were built: the built fields are
// freed (the leak checker of the sanitizer build sees any that are not).
TEST(OmbrailRecords, FieldsBuiltBeforeAWrongOneAreFreed) {
  const std::string long_text(300, 'a');  // past any small-string buffer
  // Adds quotes without escaping, which is enough for text made of the letter a.
  const auto q = [](const std::string& text) { return "\"" + text + "\""; };
  const std::string headers = R"({"content-type":)" + q(long_text) + "}";
  EXPECT_FALSE(decode_record<DeviceResponse>(R"({"deviceId":)" + q(long_text) + R"(,"deviceToken":5})"));
  EXPECT_FALSE(decode_record<UploadView>(R"({"shareUrl":)" + q(long_text) + R"(,"expiresAt":5})"));
  // The last field is the wrong one, so two strings and a filled map already exist when decoding
  // stops.
  EXPECT_FALSE(decode_record<CreateUploadResponse>(R"({"uploadId":)" + q(long_text) + R"(,"uploadUrl":)" +
                                                   q(long_text) + R"(,"requiredHeaders":)" + headers +
                                                   R"(,"shareUrl":5})"));
  // Here the failure lies inside the map: its value 5 is not text, and the two strings before it
  // must be released.
  EXPECT_FALSE(decode_record<CreateUploadResponse>(R"({"uploadId":)" + q(long_text) + R"(,"uploadUrl":)" +
                                                   q(long_text) + R"(,"requiredHeaders":{"a":5},"shareUrl":"s"})"));
}

// Unlike the fields of a record, repeated keys inside this map are accepted: "a" is first "2",
// then "3", and "3" stays. Values must still be strings.
TEST(OmbrailRecords, RequiredHeadersKeepTheLastRepeatedKeyInKeyOrder) {
  const auto decoded = decode_record<CreateUploadResponse>(
      R"({"uploadId":"u","uploadUrl":"s","requiredHeaders":{"b":"1","a":"2","a":"3"},"shareUrl":"l"})");
  ASSERT_TRUE(decoded) << decoded.error().debug_string();
  EXPECT_EQ(decoded->required_headers, (std::map<std::string, std::string>{{"a", "3"}, {"b", "1"}}));

  const auto number = decode_record<CreateUploadResponse>(
      R"({"uploadId":"u","uploadUrl":"s","requiredHeaders":{"a":1},"shareUrl":"l"})");
  EXPECT_FALSE(number);
}

// An empty message is kept apart from an absent one: "" decodes to a present, empty text, while
// null or a missing member gives nullopt. Spaces around a message are preserved.
TEST(OmbrailRecords, ErrorEnvelopes) {
  const struct {
    std::string text;
    std::optional<std::string> message;  // nullopt: no message, or not an envelope
  } cases[] = {
      {R"({"error":{"message":"Device revoked"}})", "Device revoked"},
      {R"({"error":{"message":""}})", ""},
      {R"({"error":{"message":"  spaced  "},"requestId":"r"})", "  spaced  "},
      {R"({"error":null})", std::nullopt},
      {R"({"error":{}})", std::nullopt},
      {R"({"error":{"message":null}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_record<ApiErrorEnvelope>(c.text);
    ASSERT_TRUE(decoded) << decoded.error().debug_string();
    // A missing error object and an error without a message both collapse to nullopt here.
    EXPECT_EQ(decoded->error ? decoded->error->message : std::nullopt, c.message);
  }
  EXPECT_FALSE(decode_record<ApiErrorEnvelope>(R"({"error":"text"})"));
  EXPECT_FALSE(decode_record<ApiErrorEnvelope>(R"({"error":{"message":"a","message":"b"}})"));
  EXPECT_FALSE(decode_record<ApiErrorEnvelope>(R"([{"message":"a","message":"b"}])"));
  // The repeat counts even though the first value was null, so a decoder has to remember that it
  // saw the member, not merely whether it holds a value.
  EXPECT_FALSE(decode_record<ApiErrorEnvelope>(R"({"error":null,"error":{"message":"b"}})"));
  // The envelope is given by position. The repeated "message" sits inside the unknown member "x"
  // and is skipped with it, so the outer one decides.
  const auto nested = decode_record<ApiErrorEnvelope>(R"([{"message":"m","x":{"message":1,"message":2}}])");
  ASSERT_TRUE(nested) << nested.error().debug_string();
  EXPECT_EQ(nested->error->message, "m");
  EXPECT_FALSE(decode_record<ApiErrorEnvelope>(R"({"error":{"message":5}})"));
}

}  // namespace
}  // namespace kestrum
