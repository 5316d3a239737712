// Opening files safely: links are never followed and only regular files are opened (a
// FIFO or device would block or never end). Every reader of a user's file goes through it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/file_system.h"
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
  bool valid() const { return fd_ >= 0; }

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
// The same for the entry `name` of the folder open as `folder` (open_folder), which spares
// the look-up of every folder above it when many files of one folder are opened; `path`,
// the folder's path joined with `name`, names the file in errors.
Result<OpenedFile> open_regular_file_at(int folder, const char* name, const std::filesystem::path& path);
// The folder at `path`, opened to open its entries; an invalid descriptor when it cannot
// be opened, or is a link (callers then open the entry by its full path, as before).
UniqueFd open_folder(const std::filesystem::path& path);

// LINK_REJECTED: links are never followed.
AppError link_rejected_error();

}  // namespace kestrum
