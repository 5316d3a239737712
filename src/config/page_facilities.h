// The shell's own facilities that the page calls, by the name the page sends, and which
// window's page may use each. Decoding checks the grant and the arguments; everything
// refused is answered with the shell's plain text, never an AppError.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kestrum {

enum class FacilityOp {
  kOpenDialog,          // "dialog.open" {multiple, directory}: files or one folder
  kReadClipboardText,   // "clipboard.readText"
  kWriteClipboardText,  // "clipboard.writeText" {text}
  kOpenUrl,             // "opener.openUrl" {url}: http and https only
  kWindowLabel,         // "window.label": the calling window's label
  kCloseWindow,         // "window.close" (the host hides instead)
  kHideWindow,          // "window.hide"
  kStartDragging,       // "window.startDragging"
  kMinimizeWindow,      // "window.minimize", main window only
  kToggleMaximize,      // "window.toggleMaximize", main window only
};

struct FacilityGrant {
  std::string_view name;
  FacilityOp op;
  std::span<const std::string_view> windows;  // exact labels
};

// Every operation the page may call; anything else is refused because nothing allows it.
std::span<const FacilityGrant> facility_grants();

struct OpenDialogArgs {
  bool multiple = false;
  bool directory = false;
};
struct WriteClipboardArgs {
  std::string text;
};
struct OpenUrlArgs {
  std::string url;  // re-serialised from the checked parse: what was checked is what opens
};

struct FacilityCall {
  FacilityOp op;
  std::variant<std::monostate, OpenDialogArgs, WriteClipboardArgs, OpenUrlArgs> args;
};

// `window_label` is the label of the window whose view sent the message, never a value
// from the page. The error is the shell's refusal text.
std::expected<FacilityCall, std::string> decode_facility_call(std::string_view name, const Json& args,
                                                              std::string_view window_label);

// The local path a file dropped on a window names, from one URI of the drop's uri-list:
// "file:" with no host, "localhost" or `local_host` (this machine's name, ASCII case
// ignored), and an absolute percent-encoded path. Anything else is nullopt: another
// host's file is not the local file of the same path, and an encoded NUL or "/" (%2F) or
// a fragment names no file.
std::optional<std::string> dropped_file_path(std::string_view uri, std::string_view local_host);

// What a drop of a uri-list (RFC 2483: one URI a line, "#" lines are comments) names.
struct DroppedFiles {
  std::vector<std::string> paths;  // the local files, in the list's order
  bool names_files = false;        // the list names files (local or not), not only links
};

// The drop's local files, each checked as `check_page_paths` does.
Result<DroppedFiles> dropped_files(std::string_view uri_list, std::string_view local_host);

// Every path the host hands the page (a drop's, a file chooser's) is JSON text, so its bytes
// must be UTF-8: written lossily, a name would come back from the page as another file's.
// Fails with INVALID_INPUT "A selected file name is not valid Unicode." otherwise.
Result<void> check_page_paths(std::span<const std::string> paths);

}  // namespace kestrum
