/*
 * Turns a path into an owned descriptor or an error text.
 */
#include "upload/http/upload_file.h"

namespace kestrum::http {

std::expected<UploadFile, std::string> UploadFile::open(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  // The general message stands in when the error has no internal cause.
  if (!opened) return std::unexpected(opened.error().internal_cause().value_or(opened.error().message()));
  return UploadFile(std::move(opened->fd));
}

}  // namespace kestrum::http
