// Drafts from the files and folders the user selected.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/safe_open.h"
#include "files/draft.h"

namespace kestrum {

// Walks the selection (never following a link; FIFOs, sockets and devices refused),
// holds it to 10,000 folder files and 262,144,000 bytes, and registers the new draft.
// On failure the store is unchanged.
Result<Draft> draft_from_paths(DraftStore& store, const std::vector<std::string>& paths);

// Appends one entry and its File source for the regular file at `path`.
Result<void> add_file_entry(const std::filesystem::path& path, std::string_view relative_path,
                            std::vector<DraftEntry>& entries, std::vector<DraftSource>& sources);
// The same with the metadata already read (of a path that is not a link), or with the
// file already opened (open_regular_file) and not read yet.
Result<void> add_file_entry(const std::filesystem::path& path, const struct stat& status,
                            std::string_view relative_path, std::vector<DraftEntry>& entries,
                            std::vector<DraftSource>& sources);
Result<void> add_file_entry(const std::filesystem::path& path, const OpenedFile& opened,
                            std::string_view relative_path, std::vector<DraftEntry>& entries,
                            std::vector<DraftSource>& sources);

}  // namespace kestrum
