#include "upload/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/ascii.h"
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

using Failure = std::unexpected<TransportError>;

Failure invalid(std::string text) { return transport_failure(TransportErrorKind::kInvalidUrl, std::move(text)); }

// One part of an IPv4 address in any of the forms WHATWG reads: decimal, 0x-hexadecimal,
// 0-led octal. None when the text is no such number (or too large to matter).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    if (value > 0xFFFF'FFFF'FFULL) value = 0xFFFF'FFFF'FFULL;  // already out of range; stays so
  }
  return value;
}

std::vector<std::string_view> dot_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// WHATWG's "ends in a number": such a host can only be an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  const auto last = dot_parts(host).back();
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_address(std::string_view host) {
  const auto parts = dot_parts(host);
  if (parts.size() > 4) return std::nullopt;
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    const bool last = i + 1 == parts.size();
    const std::uint64_t limit = last ? (1ULL << (8 * (5 - parts.size()))) : 256;
    if (*number >= limit) return std::nullopt;
    address = last ? address * limit + *number : address * 256 + *number;
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The host WHATWG gives a special scheme, from libcurl's host part (already
// percent-decoded): to ASCII by UTS #46, forbidden code points refused, and a host that
// ends in a number read as an IPv4 address in any of its number forms.
TransportResult<std::string> special_host(std::string_view decoded) {
  if (decoded.starts_with('[')) return ascii_lowercase(decoded);  // IPv6, already checked by libcurl
  if (!is_valid_utf8(decoded)) return invalid("the host is not UTF-8 once decoded");
  auto ascii = domain_to_ascii(decoded);
  if (!ascii || ascii->empty()) return invalid("the host is not a valid domain name");
  if (std::ranges::any_of(*ascii, is_forbidden_domain_code_point)) {
    return invalid("the host holds a character no domain name may hold");
  }
  if (!ends_in_a_number(*ascii)) return std::move(*ascii);
  auto address = ipv4_address(*ascii);
  if (!address) return invalid("the host ends in a number but is no IPv4 address");
  return std::move(*address);
}

bool same_parts(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port() && a.user() == b.user() &&
         a.password() == b.password() && a.path() == b.path() && a.query() == b.query() && a.fragment() == b.fragment();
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
  return ascii_lowercase(scheme);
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

TransportResult<Url> Url::parse(std::string_view text) {
  auto url = parse_once(text);
  if (!url) return url;
  // Its own text must read back as the same URL: what is shown, logged or stored is then
  // what was checked and contacted.
  auto again = parse_once(url->text());
  if (!again || !same_parts(*url, *again)) return invalid("the URL does not read back as the same URL");
  return url;
}

TransportResult<Url> Url::parse_once(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return invalid("URL holds a NUL byte");
  const std::string prepared = pre_parse(text);
  // Without "//" a URL of another scheme has a path and no host at all.
  const std::string scheme = leading_scheme(prepared);
  if (!scheme.empty() && !is_special_scheme(scheme) && !prepared.substr(scheme.size() + 1).starts_with("//")) {
    return invalid("No host part in the URL");
  }
  Handle handle(curl_url());
  if (!handle) return invalid("out of memory");
  if (const auto code = curl_url_set(handle.get(), CURLUPART_URL, prepared.c_str(), kParseFlags); code != CURLUE_OK) {
    return invalid(curl_url_strerror(code));
  }
  // libcurl forgets an empty query or fragment; WHATWG keeps both, and any "#" starts a fragment.
  const auto hash = prepared.find('#');
  const bool has_query = prepared.substr(0, hash).find('?') != std::string::npos;
  return from_handle(std::move(handle), has_query, hash != std::string::npos);
}

TransportResult<Url> Url::from_handle(Handle handle, bool has_query, bool has_fragment) {
  CURLU* raw = handle.get();
  auto set = [&](CURLUPart part, const char* value) -> TransportResult<void> {
    if (const auto code = curl_url_set(raw, part, value, 0); code != CURLUE_OK) {
      return invalid(curl_url_strerror(code));
    }
    return {};
  };

  Url url(std::move(handle));
  url.scheme_ = ascii_lowercase(get_part(raw, CURLUPART_SCHEME).value_or(""));
  const auto host = get_part(raw, CURLUPART_HOST);
  if (!host || host->empty()) return invalid("No host part in the URL");
  if (is_special_scheme(url.scheme_)) {
    url.host_ = KESTRUM_TRY_TRANSPORT(special_host(*host));
  } else {
    url.host_ = ascii_lowercase(*host);
  }
  // The handle contacts exactly the host reported.
  if (url.host_ != *host) KESTRUM_TRY_TRANSPORT(set(CURLUPART_HOST, url.host_.c_str()));

  if (const auto port = get_part(raw, CURLUPART_PORT)) {
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (error != std::errc() || end != port->data() + port->size())
      return invalid("Port number was not a decimal number between 0 and 65535");
    if (number == default_port(url.scheme_)) {
      KESTRUM_TRY_TRANSPORT(set(CURLUPART_PORT, nullptr));
    } else {
      url.port_ = number;
    }
  }

  // An empty user name or password is no credential at all, and is not sent either.
  url.user_ = get_part(raw, CURLUPART_USER);
  url.password_ = get_part(raw, CURLUPART_PASSWORD);
  if (url.user_ && url.user_->empty()) {
    url.user_.reset();
    KESTRUM_TRY_TRANSPORT(set(CURLUPART_USER, nullptr));
  }
  if (url.password_ && url.password_->empty()) {
    url.password_.reset();
    KESTRUM_TRY_TRANSPORT(set(CURLUPART_PASSWORD, nullptr));
  }

  url.path_ = get_part(raw, CURLUPART_PATH).value_or("/");
  const auto resolved = resolve_dot_segments(url.path_);
  if (resolved) url.path_ = *resolved;

  url.query_ = get_part(raw, CURLUPART_QUERY);
  if (!url.query_ && has_query) url.query_.emplace();
  url.fragment_ = get_part(raw, CURLUPART_FRAGMENT);
  if (!url.fragment_ && has_fragment) url.fragment_.emplace();
  // Setting the path alone changes the case of some of its escapes: the handle takes the
  // whole resolved URL instead, as written.
  if (resolved) {
    if (const auto code =
            curl_url_set(raw, CURLUPART_URL, url.text().c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
        code != CURLUE_OK) {
      return invalid(curl_url_strerror(code));
    }
  }
  return url;
}

TransportResult<Url> Url::join(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return invalid("URL holds a NUL byte");
  Handle joined(curl_url_dup(handle_.get()));
  if (!joined) return invalid("out of memory");
  const std::string prepared = pre_parse(reference);
  if (const auto code = curl_url_set(joined.get(), CURLUPART_URL, prepared.c_str(), kParseFlags); code != CURLUE_OK) {
    return invalid(curl_url_strerror(code));
  }
  const auto full = get_part(joined.get(), CURLUPART_URL);
  if (!full) return invalid("the joined URL cannot be written");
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
