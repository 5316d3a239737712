/*
 * Turns names and paths from outside into ones that can be used on disk or inside an archive.
 * Names are cleaned in stages: invalid UTF-8 is replaced, then forbidden characters, then the ends
 * are trimmed and the length is cut. Archive paths are split first and each component goes through
 * the same cleaning, while paths that start at a root or climb to a parent are refused. Nothing
 * here touches the disk or makes names unique: "a:b" and "a?b" both become "a_b".
 */
#include "files/file_names.h"

#include <algorithm>
#include <vector>

#include "core/error_catalogue.h"
#include "core/unicode.h"

namespace kestrum {
namespace {

bool is_replaced_character(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// Checks nothing itself: the text must be valid UTF-8 and `length` the length of the sequence at
// `at`. The bytes C2 85 give (0x02 << 6) | 0x05 = 0x85, a control character that
// is_replaced_character then catches.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
  // signed.
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// The first `max_chars` code points of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < max_chars && at < text.size(); ++count) {
    at += utf8_sequence_length(text.substr(at));
  }
  return text.substr(0, at);
}

// The parts of `text` between any of `separators`; repeated separators count as one.
std::vector<std::string_view> non_empty_components(std::string_view text, std::string_view separators) {
  // For "a//b", `start` goes 0, 2, 3, 5: the empty part at 2 is skipped, and 5 lies past the end,
  // which stops the loop. The parts are views, so the caller's text must outlive them.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) components.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

AppError unsafe_archive_path() { return invalid_input(std::string(errors::kUnsafeArchivePathMessage)); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string sanitize_file_name(std::string_view input) {
  // Declared out here because `text` may view it until the loop ends.
  std::string lossy;
  std::string_view text = input;
  if (!is_valid_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8_sequence_length(text.substr(at));
    if (is_replaced_character(decode_at(text, at, length))) {
      out.push_back('_');
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string safe_file_name(std::string_view name, std::string_view fallback) {
  std::string sanitized = sanitize_file_name(name);
  // Trimming dots can expose white space, hence the second trim. That can in turn expose a dot: ".
  // . ." becomes " . " and then ".", which is why the check below is still needed.
  std::string_view trimmed = trim_unicode_white_space(trim_dots(trim_unicode_white_space(sanitized)));
  // "." and ".." name the folder itself and its parent wherever the name is used.
  const bool nothing_left = trimmed.empty() || trimmed == "." || trimmed == "..";
  std::string_view chosen = nothing_left ? fallback : trimmed;
  std::string result(first_chars(chosen, kSafeNameMaxChars));
  if (result.empty()) return std::string(fallback);
  return result;
}

std::string disk_file_name(std::string_view name) {
  // The limit is in bytes, and a name within it is returned unchanged, even if it is not valid
  // UTF-8.
  if (name.size() <= kDiskNameMaxBytes) return std::string(name);
  const std::string whole = is_valid_utf8(name) ? std::string(name) : utf8_lossy(name);
  const std::optional<std::string> extension = file_extension(std::filesystem::path(whole));
  // The extension is kept when a stem of at least one character still fits before it.
  if (extension && extension->size() + 1 + 4 <= kDiskNameMaxBytes) {
    const std::string_view stem(whole.data(), whole.size() - extension->size() - 1);
    const std::size_t room = kDiskNameMaxBytes - extension->size() - 1;
    return std::string(stem.substr(0, utf8_floor_boundary(stem, room))) + "." + *extension;
  }
  return whole.substr(0, utf8_floor_boundary(whole, kDiskNameMaxBytes));
}

// Both slashes separate components, so "a/./b:c\d" becomes "a/b_c/d". A path with no components
// left, such as "" or "./", succeeds with an empty string, which callers must expect.
Result<std::string> safe_archive_path(std::string_view relative_path) {
  if (!relative_path.empty() && (relative_path.front() == '/' || relative_path.front() == '\\')) {
    return fail(unsafe_archive_path());
  }
  // A drive prefix such as "C:" makes the path depend on a drive's current folder.
  if (relative_path.size() >= 2 && is_ascii_letter(relative_path[0]) && relative_path[1] == ':') {
    return fail(unsafe_archive_path());
  }
  std::string joined;
  for (std::string_view component : non_empty_components(relative_path, "/\\")) {
    if (component == ".") continue;
    if (component == "..") return fail(unsafe_archive_path());
    if (!joined.empty()) joined.push_back('/');
    // A component like "..." or ".. " passes the exact comparisons above but is trimmed to nothing
    // here, so it becomes "file".
    joined += safe_file_name(component, "file");
  }
  return joined;
}

// "a/b/" and "a/b/." both give "b", while "/", "." and "a/.." give nothing.
std::optional<std::string> final_file_name(const std::filesystem::path& path) {
  std::string_view last;
  for (std::string_view component : non_empty_components(path.native(), "/")) {
    // "." inside a path names the folder before it; only a path that is "." alone has none.
    if (component == "." && !last.empty()) continue;
    last = component;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  auto name = final_file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // A leading dot marks no extension, so ".profile" has none. "a.tar.gz" gives "gz", and "name."
  // gives an empty extension rather than none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name->substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

}  // namespace kestrum
