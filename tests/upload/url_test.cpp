/*
 * Checks that a parsed Url, the libcurl handle inside it and its serialised text all describe the
 * same address. Table-driven tests feed raw strings to Url::parse and compare the parts, or expect
 * an error. Others serialise the handle through contacted(), parse the text a second time, copy a
 * Url and join paths onto a base. The last test covers splitting a query into decoded name and
 * value pairs.
 */
#include "upload/http/url.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace kestrum::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// What libcurl will contact: the handle's own serialisation.
std::string contacted(const Url& url) {
  // curl_url_get allocates the string, so it is copied and then released with curl_free. On
  // failure there is no string to copy, and the placeholder makes the comparison fail with a
  // readable value.
  char* text = nullptr;
  if (curl_url_get(url.handle(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "<none>";
  std::string out(text);
  curl_free(text);
  return out;
}

// One expected result. The last three fields default to nullopt so that most rows can leave them
// out; a row that sets only the port has to spell out the ones before it.
struct Parsed {
  std::string input;
  std::string text;  // serialised form
  std::string host;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::optional<std::string> user = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  std::optional<std::uint16_t> port = std::nullopt;
};

TEST(UrlTest, ParsesTheWayTheChecksNeed) {
  const std::optional<std::string> none;
  const std::optional<std::string> empty = "";
  // Dot segments are resolved even when percent-encoded. In "/a/.%2e/../b/%2e/c", ".%2e" removes
  // "a", ".." has nothing left to remove, and "%2e" is dropped, which gives "/b/c". Port 443 is
  // the https default, so it vanishes from the text and port() is nullopt, while 8443 stays in
  // both.
  const Parsed cases[] = {
      {"HTTPS://Drop.Example.COM/d/abc", "https://drop.example.com/d/abc", "drop.example.com", "/d/abc", none, none},
      {"https://h.test/d/abc?", "https://h.test/d/abc?", "h.test", "/d/abc", empty, none},
      {"https://h.test/d/abc#", "https://h.test/d/abc#", "h.test", "/d/abc", none, empty},
      {"https://h.test/d/abc?#", "https://h.test/d/abc?#", "h.test", "/d/abc", empty, empty},
      {"https://h.test/p?a=1#x#y", "https://h.test/p?a=1#x#y", "h.test", "/p", "a=1", "x#y"},
      {"https://@h.test/p", "https://h.test/p", "h.test", "/p", none, none},
      {"https://:@h.test/p", "https://h.test/p", "h.test", "/p", none, none},
      {"https://u:@h.test/p", "https://u@h.test/p", "h.test", "/p", none, none, "u"},
      {"https://:pw@h.test/p", "https://:pw@h.test/p", "h.test", "/p", none, none, none, "pw"},
      {"https://%64rop.example/p", "https://drop.example/p", "drop.example", "/p", none, none},
      {"https://h.test/a/../b", "https://h.test/b", "h.test", "/b", none, none},
      {"https://h.test/a/%2e%2E/b", "https://h.test/b", "h.test", "/b", none, none},
      {"https://h.test/a/.%2e/../b/%2e/c", "https://h.test/b/c", "h.test", "/b/c", none, none},
      {"https://h.test/d/x/%2e%2e", "https://h.test/d/", "h.test", "/d/", none, none},
      {"https://h.test/..", "https://h.test/", "h.test", "/", none, none},
      {" \x01 https://h.te\tst/p\n\r ", "https://h.test/p", "h.test", "/p", none, none},
      {"https://h.test\\d\\x?q=\\", "https://h.test/d/x?q=\\", "h.test", "/d/x", "q=\\", none},
      {"https://h.test:443/p", "https://h.test/p", "h.test", "/p", none, none},
      {"https://h.test:8443/p", "https://h.test:8443/p", "h.test", "/p", none, none, none, none, 8443},
      {"https://h.test", "https://h.test/", "h.test", "/", none, none},
      {"https://h.test/p q", "https://h.test/p%20q", "h.test", "/p%20q", none, none},
      {"https://0x7f.1/p", "https://127.0.0.1/p", "127.0.0.1", "/p", none, none},
      {"http://h.test/p", "http://h.test/p", "h.test", "/p", none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    // The checks below dereference url, so a refused input has to end the test here.
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->port(), c.port);
  }
}

TEST(UrlTest, RefusesWhatIsNoAbsoluteUrl) {
  const std::string cases[] = {"",
                               "not a url",
                               "/d/abc",
                               "//h.test/d/abc",
                               "https://",
                               "https://a b/",
                               "https://h.test:99999/",
                               "https:h.test/p",
                               std::string("https://h.test/\0x", 17)};
  for (const auto& input : cases) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    // error() may only be read when parsing failed, so an accepted input stops the test before the
    // next lines.
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind, TransportErrorKind::kInvalidUrl);
    EXPECT_FALSE(url.error().text.empty());
  }
}

// host() is the host libcurl contacts, in WHATWG's form, and the URL's own text reads back
// as the same parts (so what is stored or shown is what was checked).
TEST(UrlTest, HostIsTheHostContactedAndTextReadsBackTheSame) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: refused
  } cases[] = {
      {"http:/%380/x", "0.0.0.80"},
      {"https://%31%32%37.0.0.1/", "127.0.0.1"},
      {"https://0x7F.0.0.1/", "127.0.0.1"},
      {"https://017700000001/", "127.0.0.1"},
      {"https://127.1/", "127.0.0.1"},
      {"https://4294967295/", "255.255.255.255"},
      {"https://1.2.3.4./", "1.2.3.4"},
      {"https://4294967296/", nullptr},
      {"https://1.2.3.256/", nullptr},
      {"https://1.2.3.4.5/", nullptr},
      {"https://example.0x/", nullptr},
      {"https://%25%34%31.test/", nullptr},  // decodes to "%41.test": '%' in a domain
      {"https://a%2Fb.test/", nullptr},
      {"https://B\xC3\xBC"
       "cher.Example/",
       "xn--bcher-kva.example"},
      {"https://EXAMPLE.com/", "example.com"},
      {"https://XN--BCHER-KVA.example/", "xn--bcher-kva.example"},
      {"https://xn--a.example/", nullptr},  // not valid Punycode
      {"https://[::1]:8443/", "[::1]"},
      {"n:/%3%34/", nullptr},  // another scheme without "//" has no host
      {"ht:/%3%44.0#", nullptr},
      {"https://h.test/a/../%aa/%2e/x", "h.test"},
      {"https://h.test/a/%2E%2e/%7e%7E/ b/./x?q=%aa#%bb", "h.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    if (c.host == nullptr) {
      // The streamed message is evaluated only when the expectation fails, which is when url holds
      // a value and host() can be called.
      EXPECT_FALSE(url) << "host " << url->host();
      continue;
    }
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(url->host(), c.host);
    // The host is read from the handle itself, so a difference between host() and what libcurl
    // would connect to shows up here.
    char* contacted_host = nullptr;
    ASSERT_EQ(curl_url_get(url->handle(), CURLUPART_HOST, &contacted_host, 0), CURLUE_OK);
    EXPECT_EQ(std::string(contacted_host), c.host);
    curl_free(contacted_host);
    EXPECT_EQ(contacted(*url), url->text());
    // Parsing the serialised text again must change nothing. If a second pass decoded or resolved
    // anything further, a stored URL could lead somewhere other than the one first checked.
    auto again = Url::parse(url->text());
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->text(), url->text());
    EXPECT_EQ(again->host(), url->host());
    EXPECT_EQ(again->path(), url->path());
    EXPECT_EQ(contacted(*again), contacted(*url));
  }
}

// The handle given to libcurl carries the normalised URL, not the raw text.
TEST(UrlTest, TheHandleHoldsWhatWasChecked) {
  // Every normalisation at once: scheme and host are lowercased, the empty credentials and default
  // port go, and "x/%2e%2e" cancels out. The query and fragment keep their case and content.
  auto url = Url::parse("HTTPS://:@Storage.Example:443/bucket/x/%2e%2e/uploads/id?X-Amz-Expires=300#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(contacted(*url), "https://storage.example/bucket/uploads/id?X-Amz-Expires=300#frag");

  // A copy has its own CURLU with equal content, so the pointers must differ while the serialised
  // URLs match.
  const Url copy = *url;
  EXPECT_NE(copy.handle(), url->handle());
  EXPECT_EQ(contacted(copy), contacted(*url));
}

TEST(UrlTest, JoinReplacesThePathOfTheBase) {
  auto base = Url::parse("https://api.ombrail.invalid");
  ASSERT_TRUE(base);
  auto renew = base->join("/v1/uploads/AbCdEfGh12345678/renew");
  ASSERT_TRUE(renew);
  EXPECT_EQ(renew->text(), "https://api.ombrail.invalid/v1/uploads/AbCdEfGh12345678/renew");

  // A path with a leading slash replaces the whole base path, so "/base/dir/" leaves no trace even
  // though it ends in a slash.
  auto nested = Url::parse("https://api.ombrail.invalid/base/dir/");
  ASSERT_TRUE(nested);
  auto joined = nested->join("/v1/devices");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->text(), "https://api.ombrail.invalid/v1/devices");
}

TEST(UrlTest, FormUrlencodedPairs) {
  // Empty pieces between "&" are skipped, only the first "=" splits, and repeated names stay in
  // order. In "%41%2B+%zz%4" the bare "+" becomes a space while "%2B" stays a plus, so "+" has to
  // be replaced before percent-decoding; the malformed "%zz" and "%4" are kept as they are. The
  // byte FF is not valid UTF-8 and becomes U+FFFD, written EF BF BD.
  const std::pair<std::string, Pairs> cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a&=v", {{"a", ""}, {"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"X-Amz-Expires=300&X-Amz-Expires=900", {{"X-Amz-Expires", "300"}, {"X-Amz-Expires", "900"}}},
      {"x=%41%2B+%zz%4", {{"x", "A+ %zz%4"}}},
      {"n%C3%A9=%FF", {{"n\xC3\xA9", "\xEF\xBF\xBD"}}},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(form_urlencoded_pairs(query), expected);
  }
}

}  // namespace
}  // namespace kestrum::http
