#include "core/private_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/file_system.h"

namespace kestrum {

Result<void> create_private_folders(const std::filesystem::path& path) {
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error_number = errno;
    // An existing folder is fine whatever mkdir said (EEXIST, or EACCES in a read-only parent).
    struct stat status {};
    if (::stat(current.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    if (error_number == EEXIST) return fail(io_error("not a folder: " + current.string()));
    return fail(io_error("mkdir " + current.string() + ": " + std::strerror(error_number)));
  }
  return {};
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // A new file rather than the old one rewritten: whatever mode an earlier file had, the
  // new one is created 0600.
  FileSystem& files = file_system();
  if (files.unlink(path) != 0 && errno != ENOENT) return fail(io_error_from_errno("unlink", path, errno));
  const int fd = files.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(io_error_from_errno("open", path, errno));
  auto written = write_all(fd, bytes, path);
  if (files.close(fd) != 0 && written) return fail(io_error_from_errno("close", path, errno));
  return written;
}

}  // namespace kestrum
