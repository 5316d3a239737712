// Reading files and folders the user selected: every read is bounded, FIFOs and devices
// are refused, links are never followed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/private_folders.h"
#include "core/result.h"
#include "core/safe_open.h"

namespace kestrum {

// Refuses FIFOs, sockets and devices (IO_ERROR): they would block or never end.
Result<void> require_regular_or_folder(const struct stat& status, const std::filesystem::path& path);

// The names in a folder ("." and ".." left out) in the order the file system lists them;
// a final link is not followed. The failure is errno's text with the path.
std::expected<std::vector<std::string>, std::string> list_folder_names(const std::filesystem::path& folder);

// The same with the type each name had when listed (a DT_ value of dirent.h; DT_UNKNOWN
// where the file system does not say).
struct FolderEntryName {
  std::string name;
  unsigned char type;
};
std::expected<std::vector<FolderEntryName>, std::string> list_folder_entries(const std::filesystem::path& folder);

}  // namespace kestrum
