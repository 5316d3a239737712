// MIME types from compiled-in tables (magic numbers, then extension), so a file is typed
// the same on every machine, and the rule for what counts as text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/safe_open.h"

namespace kestrum {

inline constexpr std::size_t kMimeSniffBytes = 8'192;

// Sniffs the first 8,192 bytes (one read), then falls back on the extension, then on
// "application/octet-stream". The file is opened without following a link; anything but
// a regular file fails with IO_ERROR.
Result<std::string> detect_mime_type(const std::filesystem::path& path);
// The same on a file the caller opened (open_regular_file) at `path`, not read yet.
Result<std::string> detect_mime_type(const OpenedFile& opened, const std::filesystem::path& path);

// The type recognised by magic number in `head`, if any.
std::optional<std::string_view> sniff_mime_type(std::string_view head);

// The type registered for the extension of `name`'s final component, if any.
std::optional<std::string_view> mime_type_from_extension(const std::filesystem::path& name);

// A text MIME type, or else one of the text extensions on the real file name.
bool is_text_type(std::string_view mime_type, const std::filesystem::path& path);

}  // namespace kestrum
