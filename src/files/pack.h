// Turning a prepared draft into the one file an upload sends.
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"
#include "files/draft.h"

namespace kestrum {

// Called with the fresh folder before anything is written into it; an error stops the
// preparation, with the folder removed, and is answered.
using FolderClaim = std::function<Result<void>(const std::filesystem::path& folder)>;

// A single pasted text is written to a new file, a single selected file is sent from its
// own place (not opened here; refused if it is now a link or a special file), and anything
// else is packed into a ZIP archive of at most 262,144,000 bytes. Files made here lie in a
// fresh 0700 folder under `drafts_dir`, handed to `claim` first, and are marked temporary.
Result<PreparedFile> prepare_upload_file(const std::filesystem::path& drafts_dir, const PreparedDraft& prepared,
                                         const FolderClaim& claim = {});

}  // namespace kestrum
