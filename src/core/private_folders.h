// Folders the program makes hold the user's data (database, drafts, redacted copies):
// they are private to the user.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace kestrum {

// Creates the folder and any missing parents, each new one with mode 0700; existing
// folders are left as they are. IO_ERROR when a component cannot be made or is not a folder.
Result<void> create_private_folders(const std::filesystem::path& path);

}  // namespace kestrum
