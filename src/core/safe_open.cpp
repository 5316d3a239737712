#include "core/safe_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/error_catalogue.h"

namespace kestrum {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) file_system().close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) file_system().close(fd_);
}

AppError link_rejected_error() { return AppError(errors::kLinkRejected, std::string(errors::kLinkRejectedMessage)); }

namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused here.
Result<OpenedFile> checked_open(int fd, const std::filesystem::path& path) {
  if (fd < 0) {
    int error_number = errno;
    if (error_number == ELOOP) {
      return fail(link_rejected_error());
    }
    return fail(io_error_from_errno("open", path, error_number));
  }
  OpenedFile opened{UniqueFd(fd), {}};
  if (file_system().fstat(fd, &opened.status) != 0) return fail(io_error_from_errno("stat", path, errno));
  if (!S_ISREG(opened.status.st_mode)) return fail(io_error("not a regular file: " + path.string()));
  // O_NONBLOCK stays set: it changes nothing for a regular file, and clearing it would
  // cost two calls per file when thousands are packed or scanned.
  return opened;
}

}  // namespace

Result<OpenedFile> open_regular_file(const std::filesystem::path& path) {
  return checked_open(file_system().open(path, kReadFlags, 0), path);
}

Result<OpenedFile> open_regular_file_at(int folder, const char* name, const std::filesystem::path& path) {
  return checked_open(file_system().openat(folder, name, kReadFlags, 0), path);
}

UniqueFd open_folder(const std::filesystem::path& folder) {
  return UniqueFd(file_system().open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
}

}  // namespace kestrum
