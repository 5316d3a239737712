// A file opened to be sent as a request body. It is opened before anything is sent, so an
// unreadable file is reported as such and never as a network failure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "core/safe_open.h"

namespace kestrum::http {

class UploadFile {
 public:
  // Opens a regular file for reading without following a final symbolic link; a FIFO or
  // device is refused (it could block or never end). The error is the system's text.
  static std::expected<UploadFile, std::string> open(const std::filesystem::path& path);

  int descriptor() const { return fd_.get(); }

 private:
  explicit UploadFile(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace kestrum::http
