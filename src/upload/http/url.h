// Absolute URLs as the upload clients check them and as the transport contacts them.
// Parsing is libcurl's URL API with the WHATWG rules it lacks added here: input trimmed
// of C0 controls and spaces, tabs and newlines removed, backslashes read as slashes,
// host in ASCII lower case, default port dropped, empty user name and password absent,
// percent-encoded dot segments resolved, and a bare "?" or "#" kept as an empty query
// or fragment. The parsed handle itself is what the transport hands to libcurl, so what
// was checked is what is contacted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "core/c_handle.h"
#include "upload/http/transport_error.h"

namespace kestrum::http {

class Url {
 public:
  // Parses an absolute URL; failures are kInvalidUrl with the parser's text.
  static TransportResult<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept = default;
  Url& operator=(Url&&) noexcept = default;
  ~Url();

  // Resolves a reference such as "/v1/devices" against this URL.
  TransportResult<Url> join(std::string_view reference) const;

  const std::string& scheme() const { return scheme_; }  // lower case
  // Exactly the host contacted. For http, https and the other special schemes in WHATWG's
  // form: percent-decoded, to ASCII (lower case, Punycode), an IPv4 address in dotted
  // decimal whatever number form it was written in; IPv6 in brackets.
  const std::string& host() const { return host_; }
  // Absent when omitted or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // Absent when empty.
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  const std::string& path() const { return path_; }  // serialised, percent escapes as received
  // "" for a bare "?" or "#"; absent when there is none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The serialised URL.
  std::string text() const;

  // For the transport: libcurl reads the handle and never changes it.
  Curl_URL* handle() const { return handle_.get(); }

 private:
  using Handle = CHandle<Curl_URL, curl_url_cleanup>;

  explicit Url(Handle handle) : handle_(std::move(handle)) {}
  static TransportResult<Url> parse_once(std::string_view text);
  static TransportResult<Url> from_handle(Handle handle, bool has_query, bool has_fragment);

  Handle handle_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The application/x-www-form-urlencoded pairs of a query, in order: split on "&", empty
// pieces skipped, name and value split at the first "=", "+" read as a space, percent
// escapes decoded (a malformed one kept as it is), bytes read as UTF-8 with invalid
// sequences replaced.
std::vector<std::pair<std::string, std::string>> form_urlencoded_pairs(std::string_view query);

}  // namespace kestrum::http
