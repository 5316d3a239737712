/*
 * Checks what crosses between the page and the host: facility calls coming in, and file paths
 * going out. A call is looked up in the grant table, matched against the calling window and then
 * decoded into typed arguments, with the first problem ending it in a refusal text. Dropped
 * uri-lists are split into lines, each file URI is decoded to a local path, and the collected
 * paths are checked for UTF-8 before they are returned.
 */
#include "config/page_facilities.h"

#include <array>

#include "core/app_error.h"
#include "core/ascii.h"
#include "core/error_catalogue.h"
#include "core/unicode.h"
#include "upload/http/url.h"

namespace kestrum {

namespace {

// The grants hold spans over these arrays, not copies, so the arrays need static storage and must
// stay at namespace scope.
constexpr std::array<std::string_view, 2> kBothWindows{"main", "quick-drop"};
constexpr std::array<std::string_view, 1> kMainOnly{"main"};

// Adding an operation takes a row here, an enumerator, and a case in decode_facility_call if it
// has arguments; without that case its arguments are ignored.
constexpr std::array<FacilityGrant, 10> kGrants{{
    {"dialog.open", FacilityOp::kOpenDialog, kBothWindows},
    {"clipboard.readText", FacilityOp::kReadClipboardText, kBothWindows},
    {"clipboard.writeText", FacilityOp::kWriteClipboardText, kBothWindows},
    {"opener.openUrl", FacilityOp::kOpenUrl, kBothWindows},
    {"window.label", FacilityOp::kWindowLabel, kBothWindows},
    {"window.close", FacilityOp::kCloseWindow, kBothWindows},
    {"window.hide", FacilityOp::kHideWindow, kBothWindows},
    {"window.startDragging", FacilityOp::kStartDragging, kBothWindows},
    {"window.minimize", FacilityOp::kMinimizeWindow, kMainOnly},
    {"window.toggleMaximize", FacilityOp::kToggleMaximize, kMainOnly},
}};

std::string argument_refusal(std::string_view name, std::string_view detail) {
  return "Invalid arguments for " + std::string(name) + ": " + std::string(detail);
}

// Exactly the named fields, each of the type asked; the page sends nothing else.
std::expected<const Json*, std::string> field(const Json& args, std::string_view name, std::string_view key) {
  // The pointer returned on success points into `args` and is valid only while `args` lives
  // unchanged.
  if (!args.is_object()) return std::unexpected(argument_refusal(name, "expected an object"));
  auto found = args.find(std::string(key));
  if (found == args.end()) return std::unexpected(argument_refusal(name, "missing " + std::string(key)));
  return &*found;
}

// Nothing is converted: 0, "true" and null are refused just as a missing field is, with their own
// text.
std::expected<bool, std::string> bool_field(const Json& args, std::string_view name, std::string_view key) {
  auto value = field(args, name, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(argument_refusal(name, std::string(key) + " must be a boolean"));
  return (*value)->get<bool>();
}

std::expected<std::string, std::string> text_field(const Json& args, std::string_view name, std::string_view key) {
  auto value = field(args, name, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(argument_refusal(name, std::string(key) + " must be a string"));
  return (*value)->get<std::string>();
}

std::expected<OpenUrlArgs, std::string> web_address(std::string_view name, const Json& args) {
  auto text = text_field(args, name, "url");
  if (!text) return std::unexpected(text.error());
  auto url = http::Url::parse(*text);
  // Any other scheme would hand a local file, a program or a custom handler to the system.
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
    return std::unexpected(std::string("Only http and https addresses can be opened."));
  }
  return OpenUrlArgs{url->text()};
}

}  // namespace

std::span<const FacilityGrant> facility_grants() { return kGrants; }

std::expected<FacilityCall, std::string> decode_facility_call(std::string_view name, const Json& args,
                                                              std::string_view window_label) {
  const FacilityGrant* grant = nullptr;
  for (const auto& candidate : kGrants) {
    if (candidate.name == name) grant = &candidate;
  }
  // An unknown name is refused before the window is looked at, so the two refusals have different
  // texts.
  if (grant == nullptr) return std::unexpected("Facility " + std::string(name) + " not found");
  bool allowed = false;
  for (auto label : grant->windows) allowed = allowed || label == window_label;
  if (!allowed) {
    return std::unexpected(std::string(name) + " not allowed for window \"" + std::string(window_label) + "\"");
  }

  // Operations without arguments keep the monostate and pass through the default case, where
  // whatever the page sent in `args` is not examined.
  FacilityCall call{grant->op, std::monostate{}};
  switch (grant->op) {
    case FacilityOp::kOpenDialog: {
      // Both flags are required even when false; if both are missing, the refusal names
      // "multiple", which is read first.
      auto multiple = bool_field(args, name, "multiple");
      if (!multiple) return std::unexpected(multiple.error());
      auto directory = bool_field(args, name, "directory");
      if (!directory) return std::unexpected(directory.error());
      call.args = OpenDialogArgs{*multiple, *directory};
      break;
    }
    case FacilityOp::kWriteClipboardText: {
      auto text = text_field(args, name, "text");
      if (!text) return std::unexpected(text.error());
      call.args = WriteClipboardArgs{std::move(*text)};
      break;
    }
    case FacilityOp::kOpenUrl: {
      auto url = web_address(name, args);
      if (!url) return std::unexpected(url.error());
      call.args = std::move(*url);
      break;
    }
    default:
      break;
  }
  return call;
}

std::optional<std::string> dropped_file_path(std::string_view uri, std::string_view local_host) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() || !equals_ignoring_ascii_case(uri.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ignoring_ascii_case(host, "localhost") &&
        (local_host.empty() || !equals_ignoring_ascii_case(host, local_host)))
      return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Tested before decoding, so a raw "#" is refused while "%23" still yields a "#" in the file
  // name. A "?" is not special here and stays part of the path.
  if (!rest.starts_with('/') || rest.find('#') != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must exist: in "/a%4" the "%" is at 2 and 2 + 2 reaches the size 4, so it is
    // refused, while "/a%41" has size 5 and passes.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hex_value(rest[i + 1]);
    const int low = hex_value(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space. Values above 127 are single bytes of a longer UTF-8
    // character, so "%C3%A9" is appended as two bytes; whether they form valid text is checked
    // later by check_page_paths.
    const char decoded = static_cast<char>(high * 16 + low);
    // A decoded "/" would add a separator that the URI kept inside a name, and a NUL would cut the
    // path short for C calls.
    if (decoded == '\0' || decoded == '/') return std::nullopt;
    path += decoded;
    // Skips the two digits; the loop's own step then passes the second one.
    i += 2;
  }
  return path;
}

Result<DroppedFiles> dropped_files(std::string_view uri_list, std::string_view local_host) {
  DroppedFiles dropped;
  while (!uri_list.empty()) {
    // Each of "\r" and "\n" ends a line, so "\r\n" leaves an empty line between them, which is
    // skipped below. Without a line end the rest is one line and the list becomes empty, which
    // ends the loop.
    const std::size_t end = uri_list.find_first_of("\r\n");
    std::string_view line = uri_list.substr(0, end);
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() < 5 || !equals_ignoring_ascii_case(line.substr(0, 5), "file:")) continue;
    // Set before decoding, so a drop holding only another host's files gives true with no paths,
    // and the caller can tell it from a drop of web links.
    dropped.names_files = true;
    if (auto path = dropped_file_path(line, local_host)) dropped.paths.push_back(std::move(*path));
  }
  // One name that is not UTF-8, such as a decoded "%FF", fails the whole drop, whereas a URI that
  // names no local file was merely left out above.
  KESTRUM_TRY(check_page_paths(dropped.paths));
  return dropped;
}

// Stops at the first bad path; an empty list passes.
Result<void> check_page_paths(std::span<const std::string> paths) {
  for (const auto& path : paths) {
    if (!is_valid_utf8(path)) return fail(invalid_input(std::string(errors::kFileNameNotUnicodeMessage)));
  }
  return {};
}

}  // namespace kestrum
