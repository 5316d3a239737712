/*
 * Turns a requested path into a decompressed file plus its headers. serve_page_file strips the
 * query, finds the table entry, decodes it into memory on each call, then asks page_content_type
 * for the type. A missing path and a failed decode both come back as nullopt.
 */
#include "config/page_files.h"

#include <brotli/decode.h>
#include <array>
#include <utility>

#include "config/app_context.h"

namespace kestrum {

std::string_view page_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/readme" has
  // no extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [extension, type] : kTypes) {
      // The match is case-sensitive, so ".PNG" falls through to application/octet-stream.
      if (name.substr(dot) == extension) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<ServedFile> serve_page_file(std::span<const PageFile> files, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  for (const auto& file : files) {
    if (file.path != path) continue;
    std::string bytes(file.size, '\0');
    std::size_t decoded = bytes.size();
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
    // decoded goes in as the buffer's capacity and comes out as the bytes written. Longer output
    // fails the call; shorter output fails the size test.
    if (BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded, out) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != file.size) {
      return std::nullopt;
    }
    return ServedFile{std::move(bytes), page_content_type(path), kContentSecurityPolicy};
  }
  return std::nullopt;
}

}  // namespace kestrum
