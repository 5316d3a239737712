// A file opened to be sent as a request body. It is opened before anything is sent, so an
// unreadable file is reported as such and never as a network failure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrum::http {

class UploadFile {
 public:
  // Opens a regular file for reading without following a final symbolic link; a FIFO or
  // device is refused (it could block or never end). The error is the system's text.
  static std::expected<UploadFile, std::string> open(const std::filesystem::path& path);

  UploadFile(UploadFile&& other) noexcept;
  UploadFile& operator=(UploadFile&& other) noexcept;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile();

  int descriptor() const { return fd_; }

 private:
  explicit UploadFile(int fd) : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace kestrum::http
