#include "core/private_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

}  // namespace kestrum
