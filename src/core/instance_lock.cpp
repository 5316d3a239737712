#include "core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_error.h"
#include "core/file_system.h"

namespace kestrum {

namespace {

int lock_retrying(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file, const std::function<void()>& on_wait) {
  // Close-on-exec: a process the program starts (a web process, a URL opener) must not keep
  // the lock alive after the program itself has ended.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(io_error_from_errno("open", file, errno));
  InstanceLock lock(fd);
  if (lock_retrying(fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return fail(io_error_from_errno("flock", file, errno));
  if (on_wait) on_wait();
  if (lock_retrying(fd, LOCK_EX) != 0) return fail(io_error_from_errno("flock", file, errno));
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrum
