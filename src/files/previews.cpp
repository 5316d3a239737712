/*
 * Builds what the page shows of a draft from its first source and first entry, which are taken to
 * describe the same item. Text comes from the file or the pasted string, a picture becomes a data
 * URL, and any other kind leaves both fields empty. Files are read to one byte past their limit,
 * so that extra byte, not the entry's recorded size, tells whether there was more. A failed open,
 * read or UTF-8 check goes to the caller as an error.
 */
#include "files/previews.h"

#include <openssl/evp.h>

#include "core/error_catalogue.h"
#include "core/unicode.h"
#include "files/user_file.h"

namespace kestrum {
namespace {

// Whether `tail` (at most 3 bytes) is the start of a valid character that was cut off.
bool is_cut_character(std::string_view tail) {
  if (tail.empty() || tail.size() > 3) return false;
  // Completes the tail to each longer length up to four bytes and tests the result: E2 82 with 80
  // added is a valid three-byte character, so E2 82 counts as cut, while FF stays invalid whatever
  // follows.
  for (std::size_t length = tail.size() + 1; length <= 4; ++length) {
    // The lowest and highest continuation bytes together cover every lead's range.
    for (char fill : {'\x80', '\xBF'}) {
      std::string candidate(tail);
      candidate.append(length - tail.size(), fill);
      if (utf8_sequence_length(candidate) == length) return true;
    }
  }
  return false;
}

// Byte offset of the first invalid UTF-8 sequence, or text.size().
std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = utf8_sequence_length(text.substr(at));
    if (length == 0) break;
    at += length;
  }
  return at;
}

Result<std::string> file_text_preview(const std::filesystem::path& path) {
  auto opened = KESTRUM_TRY(open_regular_file(path));
  auto bytes = KESTRUM_TRY(read_at_most(opened.fd.get(), kTextPreviewLimit + 1, path));
  bool longer = bytes.size() > kTextPreviewLimit;
  if (longer) bytes.resize(kTextPreviewLimit);
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return bytes;
  // Only the limit may split a character. The same unfinished bytes at the end of a file that fits
  // are NOT_UTF8.
  if (longer && is_cut_character(std::string_view(bytes).substr(valid))) {
    bytes.resize(valid);
    return bytes;
  }
  return fail(AppError(errors::kNotUtf8, std::string(errors::kNotUtf8Message)));
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock writes a NUL after its output, which lands on the string's own terminator.
  // Four bytes need 4 * ((4 + 2) / 3) = 8 characters, padding included.
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// None when the picture grew past the preview limit after the draft measured it.
Result<std::optional<std::string>> image_data_url(const std::filesystem::path& path, std::string_view mime_type) {
  auto opened = KESTRUM_TRY(open_regular_file(path));
  auto bytes = KESTRUM_TRY(read_at_most(opened.fd.get(), kImagePreviewLimit + 1, path));
  if (bytes.size() > kImagePreviewLimit) return std::optional<std::string>();
  return std::optional<std::string>("data:" + std::string(mime_type) + ";base64," + base64(bytes));
}

}  // namespace

std::string text_preview_of(std::string_view text) {
  return std::string(text.substr(0, utf8_floor_boundary(text, kTextPreviewLimit)));
}

Result<DraftPreviews> build_previews(const std::vector<DraftSource>& sources, const std::vector<DraftEntry>& entries) {
  DraftPreviews previews;
  if (sources.empty() || entries.empty()) return previews;
  const DraftEntry& entry = entries.front();
  const DraftSource& source = sources.front();
  const auto* file = std::get_if<FileSource>(&source);
  if (entry.is_text) {
    if (file) {
      previews.text_preview = KESTRUM_TRY(file_text_preview(file->path));
    } else {
      previews.text_preview = text_preview_of(std::get<TextSource>(source).content);
    }
    // A text of exactly the limit is shown whole and not marked.
    previews.truncated_preview = entry.size > kTextPreviewLimit;
    return previews;
  }
  if (file && entry.mime_type.starts_with("image/") && entry.mime_type != "image/svg+xml" &&
      entry.size <= kImagePreviewLimit) {
    // A picture that has outgrown the limit leaves this field empty and the call still succeeds.
    previews.image_preview_data_url = KESTRUM_TRY(image_data_url(file->path, entry.mime_type));
  }
  return previews;
}

}  // namespace kestrum
