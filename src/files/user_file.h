// Opening and reading files the user selected, safely: links are never followed, only
// regular files are opened (a FIFO or device would block or never end), and every read
// is bounded.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/private_folders.h"
#include "core/result.h"

namespace kestrum {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};

// Opens a regular file for reading without following a final link. A link fails with
// LINK_REJECTED; a FIFO, socket or device, or any open failure, with IO_ERROR.
Result<OpenedFile> open_regular_file(const std::filesystem::path& path);

// Reads until `max_bytes` were read or the file ends; interrupted reads are retried.
Result<std::string> read_at_most(int fd, std::size_t max_bytes, const std::filesystem::path& path);

// LINK_REJECTED: links are never followed.
AppError link_rejected_error();

// IO_ERROR with `what`, the path and errno's text as internal cause.
AppError io_error_from_errno(std::string_view what, const std::filesystem::path& path, int error_number);

// Refuses FIFOs, sockets and devices (IO_ERROR): they would block or never end.
Result<void> require_regular_or_folder(const struct stat& status, const std::filesystem::path& path);

// The names in a folder ("." and ".." left out) in the order the file system lists them;
// a final link is not followed. The failure is errno's text with the path.
std::expected<std::vector<std::string>, std::string> list_folder_names(const std::filesystem::path& folder);

}  // namespace kestrum
