// Inspecting the text members of one ZIP file of a draft.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "scanner/finding.h"

namespace kestrum {

// What one archive contributed; merged into the report only when the whole archive
// was inspected without failure.
struct ArchiveScan {
  std::vector<Finding> findings;
  std::vector<std::string> limitations;
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped_files = 0;
  std::uint64_t scanned_bytes = 0;
};

// The member-name extensions read as text, in ASCII lower case.
bool is_archive_text_extension(std::string_view extension);

// Whether a member name stays inside the archive: no NUL, no root, no drive prefix and
// no ".." above the top, with both "/" and "\" as separators.
bool is_safe_member_name(std::string_view name);

// `relative_path` names the archive in limitation lines and findings ("path::member").
// IO_ERROR when the file cannot be opened or a member cannot be read or decompressed;
// ARCHIVE_SCAN_FAILED when the ZIP or one of its members cannot be opened.
Result<ArchiveScan> inspect_archive(std::string_view draft_id, const std::filesystem::path& path,
                                    std::string_view relative_path);

}  // namespace kestrum
