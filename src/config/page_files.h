// The page's files, embedded in the program Brotli-compressed by a build step (the
// folder is the CMake variable KESTRUM_PAGE_DIR) and served from kestrum://app/ by
// exact path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrum {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/app.js"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // after decompression
};

// The generated table.
std::span<const PageFile> embedded_page_files();

struct ServedFile {
  std::string bytes;
  std::string_view content_type;
  std::string_view content_security_policy;
};

// `path` as requested (query and fragment ignored). Only a path that equals a key exactly
// is served: nothing is normalised, so "/../x" or "/index.html/" are not found.
std::optional<ServedFile> serve_page_file(std::span<const PageFile> files, std::string_view path);

// By extension; unknown ones are application/octet-stream.
std::string_view page_content_type(std::string_view path);

}  // namespace kestrum
