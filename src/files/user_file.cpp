/*
 * Lists a folder's entries all or nothing: a read error partway discards what was gathered. The
 * name-only listing moves its names out of the full one, so both share order and failures. The
 * mode check judges a status the caller already took and opens nothing.
 */
#include "files/user_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/error_catalogue.h"

namespace kestrum {

Result<void> require_regular_or_folder(const struct stat& status, const std::filesystem::path& path) {
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return {};
  return fail(io_error("not a regular file or folder: " + path.string()));
}

std::expected<std::vector<std::string>, std::string> list_folder_names(const std::filesystem::path& folder) {
  auto entries = list_folder_entries(folder);
  if (!entries) return std::unexpected(std::move(entries).error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

std::expected<std::vector<FolderEntryName>, std::string> list_folder_entries(const std::filesystem::path& folder) {
  auto failure = [&](std::string_view what, int error_number) {
    return std::unexpected(std::string(what) + " " + folder.string() + ": " + std::strerror(error_number));
  };
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failure("open", errno);
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // here, after saving errno, which close may overwrite.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error_number = errno;
    ::close(fd);
    return failure("list", error_number);
  }
  std::vector<FolderEntryName> entries;
  while (true) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
  }
  int error_number = errno;
  ::closedir(dir);
  if (error_number != 0) return failure("list", error_number);
  return entries;
}

}  // namespace kestrum
