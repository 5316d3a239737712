#include "upload/http/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrum::http {

std::expected<UploadFile, std::string> UploadFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO's writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  UploadFile file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::string("not a regular file"));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return file;
}

UploadFile::UploadFile(UploadFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UploadFile& UploadFile::operator=(UploadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrum::http
