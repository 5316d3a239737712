// Making names from the user's files safe for the page, archives and the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"  // ascii_lowercase, used with file extensions
#include "core/result.h"

namespace kestrum {

inline constexpr std::size_t kSafeNameMaxChars = 180;
inline constexpr std::size_t kDiskNameMaxBytes = 255;

// Replaces control characters (U+0000-U+001F, U+007F-U+009F) and " * / : < > ? \ | by "_",
// one "_" per character. Invalid UTF-8 is decoded lossily first.
std::string sanitize_file_name(std::string_view text);

// Sanitized, trimmed of white space and dots, cut to 180 characters; `fallback` when
// nothing is left.
std::string safe_file_name(std::string_view name, std::string_view fallback);

// `name` cut to fit one file-system name (255 bytes) at a character boundary, its
// extension kept; names that fit are unchanged. Only for names written to disk: the names
// shown and sent stay whole.
std::string disk_file_name(std::string_view name);

// "/"-joined safe names of the components of `relative_path` ("/" and "\" both separate,
// "." is skipped). A root, a drive prefix or ".." fails with INVALID_INPUT.
Result<std::string> safe_archive_path(std::string_view relative_path);

// The final component of a path ("proj/" gives "proj", "a/.." and "/" give none), as bytes.
std::optional<std::string> final_file_name(const std::filesystem::path& path);

// The final name's part after its last dot; none without a dot, when the only dot leads
// the name (".env"), or when it is not valid UTF-8.
std::optional<std::string> file_extension(const std::filesystem::path& path);

}  // namespace kestrum
