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

Result<OpenedFile> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused just after.
  int fd = file_system().open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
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

}  // namespace kestrum
