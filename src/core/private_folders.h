// Folders and files the program makes hold the user's data (database, drafts, redacted
// copies) or tell of it: they are private to the user.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kestrum {

// Creates the folder and any missing parents, each new one with mode 0700; existing
// folders are left as they are. IO_ERROR when a component cannot be made or is not a folder.
Result<void> create_private_folders(const std::filesystem::path& path);

// Replaces the file at `path` (in a folder of the program's own) with one of mode 0600
// holding `bytes`. A link at `path` is removed, never followed. IO_ERROR on failure.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrum
