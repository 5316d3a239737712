#include "upload/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/unicode.h"
#include "upload/http/http_fields.h"

namespace kestrum::http {

namespace {

// Dot segments are resolved here, the WHATWG way, in one left-to-right pass.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_PATH_AS_IS;

bool is_special_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> special = {"http", "https", "ws", "wss", "ftp", "file"};
  return std::ranges::find(special, scheme) != special.end();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The scheme as the parser will see it, or "" when the text does not start with one.
std::string leading_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto scheme = text.substr(0, colon);
  const auto valid = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  if (!std::ranges::all_of(scheme, valid)) return {};
  return ascii_lower(scheme);
}

// WHATWG's pre-parsing: leading and trailing C0 controls and spaces trimmed, every tab
// and newline removed, backslashes before the query read as slashes in special schemes.
std::string pre_parse(std::string_view text) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  if (is_special_scheme(leading_scheme(out))) {
    const auto end = out.find_first_of("?#");
    std::replace(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(end, out.size())), '\\', '/');
  }
  return out;
}

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_ascii_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// "." and ".." segments, also spelt with "%2e", removed as WHATWG does; none when there is none.
std::optional<std::string> resolve_dot_segments(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> kept;
  bool changed = false;
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      changed = true;
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (is_single_dot(segment)) {
      changed = true;
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  if (!changed) return std::nullopt;
  std::string out;
  for (const auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return utf8_lossy(bytes);
}

}  // namespace

void Url::HandleDeleter::operator()(Curl_URL* handle) const { curl_url_cleanup(handle); }

Url::Url(const Url& other)
    : handle_(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr),
      scheme_(other.scheme_),
      host_(other.host_),
      port_(other.port_),
      user_(other.user_),
      password_(other.password_),
      path_(other.path_),
      query_(other.query_),
      fragment_(other.fragment_) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) *this = Url(other);
  return *this;
}

Url::~Url() = default;

std::expected<Url, std::string> Url::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected("URL holds a NUL byte");
  const std::string prepared = pre_parse(text);
  Handle handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  if (const auto code = curl_url_set(handle.get(), CURLUPART_URL, prepared.c_str(), kParseFlags); code != CURLUE_OK) {
    return std::unexpected(curl_url_strerror(code));
  }
  // libcurl forgets an empty query or fragment; WHATWG keeps both, and any "#" starts a fragment.
  const auto hash = prepared.find('#');
  const bool has_query = prepared.substr(0, hash).find('?') != std::string::npos;
  return from_handle(std::move(handle), has_query, hash != std::string::npos);
}

std::expected<Url, std::string> Url::from_handle(Handle handle, bool has_query, bool has_fragment) {
  CURLU* raw = handle.get();
  auto set = [&](CURLUPart part, const char* value) -> std::expected<void, std::string> {
    if (const auto code = curl_url_set(raw, part, value, 0); code != CURLUE_OK) {
      return std::unexpected(curl_url_strerror(code));
    }
    return {};
  };

  Url url(std::move(handle));
  url.scheme_ = ascii_lower(get_part(raw, CURLUPART_SCHEME).value_or(""));
  const auto host = get_part(raw, CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected("No host part in the URL");
  url.host_ = ascii_lower(*host);
  if (url.host_ != *host) {
    if (auto done = set(CURLUPART_HOST, url.host_.c_str()); !done) return std::unexpected(done.error());
  }

  if (const auto port = get_part(raw, CURLUPART_PORT)) {
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (error != std::errc() || end != port->data() + port->size())
      return std::unexpected("Port number was not a decimal number between 0 and 65535");
    if (number == default_port(url.scheme_)) {
      if (auto done = set(CURLUPART_PORT, nullptr); !done) return std::unexpected(done.error());
    } else {
      url.port_ = number;
    }
  }

  // An empty user name or password is no credential at all, and is not sent either.
  url.user_ = get_part(raw, CURLUPART_USER);
  url.password_ = get_part(raw, CURLUPART_PASSWORD);
  if (url.user_ && url.user_->empty()) {
    url.user_.reset();
    if (auto done = set(CURLUPART_USER, nullptr); !done) return std::unexpected(done.error());
  }
  if (url.password_ && url.password_->empty()) {
    url.password_.reset();
    if (auto done = set(CURLUPART_PASSWORD, nullptr); !done) return std::unexpected(done.error());
  }

  url.path_ = get_part(raw, CURLUPART_PATH).value_or("/");
  if (auto resolved = resolve_dot_segments(url.path_)) {
    url.path_ = std::move(*resolved);
    if (auto done = set(CURLUPART_PATH, url.path_.c_str()); !done) return std::unexpected(done.error());
  }

  url.query_ = get_part(raw, CURLUPART_QUERY);
  if (!url.query_ && has_query) url.query_.emplace();
  url.fragment_ = get_part(raw, CURLUPART_FRAGMENT);
  if (!url.fragment_ && has_fragment) url.fragment_.emplace();
  return url;
}

std::expected<Url, std::string> Url::join(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return std::unexpected("URL holds a NUL byte");
  Handle joined(curl_url_dup(handle_.get()));
  if (!joined) return std::unexpected("out of memory");
  const std::string prepared = pre_parse(reference);
  if (const auto code = curl_url_set(joined.get(), CURLUPART_URL, prepared.c_str(), kParseFlags); code != CURLUE_OK) {
    return std::unexpected(curl_url_strerror(code));
  }
  const auto full = get_part(joined.get(), CURLUPART_URL);
  if (!full) return std::unexpected("the joined URL cannot be written");
  return parse(*full);
}

std::string Url::text() const {
  std::string out = scheme_ + "://";
  if (user_ || password_) {
    out += user_.value_or("");
    if (password_) out += ":" + *password_;
    out += '@';
  }
  out += host_;
  if (port_) out += ":" + std::to_string(*port_);
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const auto name = piece.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

}  // namespace kestrum::http
