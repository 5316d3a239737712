#include "files/draft_from_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include "core/error_catalogue.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "files/file_names.h"
#include "files/mime.h"
#include "files/previews.h"
#include "files/user_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

AppError name_not_unicode() { return invalid_input(std::string(errors::kFileNameNotUnicodeMessage)); }
AppError walk_error(std::string cause) {
  return AppError(errors::kWalkError, std::string(errors::kWalkErrorMessage)).with_cause(std::move(cause));
}
AppError folder_entry_limit() {
  return AppError(errors::kFolderEntryLimit, std::string(errors::kFolderEntryLimitMessage))
      .with_context("limit", kFolderEntryLimit);
}

// The final name as valid UTF-8, or the non-Unicode name error.
Result<std::string> unicode_final_name(const fs::path& path) {
  auto name = final_file_name(path);
  if (!name || !is_valid_utf8(*name)) return fail(name_not_unicode());
  return std::move(*name);
}

// Without trailing "/" or "/.": lstat would otherwise follow a final link.
fs::path without_trailing_separators(std::string text) {
  while (text.size() > 1) {
    if (text.ends_with('/')) {
      text.pop_back();
    } else if (text.size() > 2 && text.ends_with("/.")) {
      text.resize(text.size() - 2);
    } else {
      break;
    }
  }
  return fs::path(std::move(text));
}

Result<struct stat> own_metadata(const fs::path& path) {
  const struct stat status = KESTRUM_TRY(own_status(path));
  if (S_ISLNK(status.st_mode)) return fail(link_rejected_error());
  KESTRUM_TRY(require_regular_or_folder(status, path));
  return status;
}

Result<std::vector<FolderEntryName>> list_folder(const fs::path& folder) {
  auto names = list_folder_entries(folder);
  if (!names) return fail(walk_error(std::move(names).error()));
  return std::move(*names);
}

struct Selection {
  std::vector<DraftEntry> entries;
  std::vector<DraftSource> sources;
};

// Depth-first, a subfolder's files before its next sibling; an explicit stack so that
// depth is bounded by memory, not by the call stack.
Result<void> walk_folder(const fs::path& root, std::string_view prefix, Selection& selection) {
  struct Level {
    fs::path folder;
    std::string relative;  // "/"-joined names below the root, each sanitized
    std::vector<FolderEntryName> names;
    std::size_t next = 0;
    UniqueFd fd;  // the folder, opened for its files; closed while a subfolder is walked
  };
  std::vector<Level> stack;
  // Listed before the level is built: an early return inside its braced initialiser would
  // leave the members already built undestroyed (GCC).
  auto root_names = KESTRUM_TRY(list_folder(root));
  stack.push_back({root, std::string(prefix), std::move(root_names), 0, {}});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.names.size()) {
      stack.pop_back();
      continue;
    }
    const auto& [name, type] = level.names[level.next++];
    fs::path path = level.folder / name;
    // A "\" is an ordinary character of a name here, not a separator.
    std::string relative =
        level.relative.empty() ? sanitize_file_name(name) : level.relative + "/" + sanitize_file_name(name);
    if (type == DT_REG) {
      // Listed as a regular file: opening it without following a link and checking what
      // was opened reads the same metadata as a separate look-up would, and the MIME
      // sniffing reads from that same descriptor.
      if (selection.entries.size() >= kFolderEntryLimit) return fail(folder_entry_limit());
      if (!level.fd.valid()) level.fd = open_folder(level.folder);
      const OpenedFile opened = KESTRUM_TRY(level.fd.valid()
                                                ? open_regular_file_at(level.fd.get(), name.c_str(), path)
                                                : open_regular_file(path));
      KESTRUM_TRY(add_file_entry(path, opened, relative, selection.entries, selection.sources));
      continue;
    }
    auto status = KESTRUM_TRY(own_metadata(path));
    if (S_ISDIR(status.st_mode)) {
      auto names = KESTRUM_TRY(list_folder(path));
      // Only the folder being walked keeps a descriptor, however deep the tree.
      level.fd = UniqueFd();
      stack.push_back({std::move(path), std::move(relative), std::move(names), 0, {}});
      continue;
    }
    if (selection.entries.size() >= kFolderEntryLimit) return fail(folder_entry_limit());
    // The walk's own metadata is not a link's, so it is what following links would read.
    KESTRUM_TRY(add_file_entry(path, status, relative, selection.entries, selection.sources));
  }
  return {};
}

}  // namespace

Result<void> add_file_entry(const fs::path& path, std::string_view relative_path, std::vector<DraftEntry>& entries,
                            std::vector<DraftSource>& sources) {
  const struct stat status = KESTRUM_TRY(followed_status(path));
  return add_file_entry(path, status, relative_path, entries, sources);
}

Result<void> add_file_entry(const fs::path& path, const struct stat& status, std::string_view relative_path,
                            std::vector<DraftEntry>& entries, std::vector<DraftSource>& sources) {
  if (!S_ISREG(status.st_mode)) return fail(io_error("not a regular file: " + path.string()));
  const OpenedFile opened = KESTRUM_TRY(open_regular_file(path));
  return add_file_entry(path, opened, relative_path, entries, sources);
}

Result<void> add_file_entry(const fs::path& path, const OpenedFile& opened, std::string_view relative_path,
                            std::vector<DraftEntry>& entries, std::vector<DraftSource>& sources) {
  const struct stat& status = opened.status;
  auto mime_type = KESTRUM_TRY(detect_mime_type(opened, path));
  bool is_text = is_text_type(mime_type, path);
  auto archive_path = KESTRUM_TRY(safe_archive_path(relative_path));
  auto final_name = KESTRUM_TRY(unicode_final_name(path));
  entries.push_back(DraftEntry{.name = safe_file_name(final_name, "file"),
                               .path = std::nullopt,
                               .relative_path = archive_path,
                               .size = static_cast<std::uint64_t>(status.st_size),
                               .mime_type = std::move(mime_type),
                               .is_text = is_text});
  sources.push_back(FileSource{.path = path, .relative_path = std::move(archive_path)});
  return {};
}

Result<Draft> draft_from_paths(DraftStore& store, const std::vector<std::string>& paths) {
  if (paths.empty()) return fail(invalid_input(std::string(errors::kNothingSelectedMessage)));
  Selection selection;
  std::optional<std::string> single_folder_name;
  for (const auto& text : paths) {
    fs::path path = without_trailing_separators(text);
    auto status = KESTRUM_TRY(own_metadata(path));
    auto final_name = KESTRUM_TRY(unicode_final_name(path));
    if (!S_ISDIR(status.st_mode)) {
      KESTRUM_TRY(
          add_file_entry(path, status, safe_file_name(final_name, "file"), selection.entries, selection.sources));
      continue;
    }
    std::string folder_name = safe_file_name(final_name, "folder");
    // Files of several selected folders sit under each folder's own name.
    std::string prefix = paths.size() == 1 ? std::string() : folder_name;
    KESTRUM_TRY(walk_folder(path, prefix, selection));
    if (paths.size() == 1) single_folder_name = folder_name;
  }
  if (selection.entries.empty()) return fail(invalid_input(std::string(errors::kNoRegularFileMessage)));

  std::uint64_t total = 0;
  for (const auto& entry : selection.entries) {
    if (__builtin_add_overflow(total, entry.size, &total) || total > kDraftContentLimit) {
      return fail(upload_limit_error());
    }
  }

  Draft draft;
  if (single_folder_name) {
    draft.kind = DraftKind::kFolder;
    draft.title = *single_folder_name + ".zip";
  } else if (selection.entries.size() == 1) {
    draft.kind = DraftKind::kFile;
    draft.title = selection.entries.front().name;
  } else {
    draft.kind = DraftKind::kMultiple;
    draft.title = "kestrum-" + new_uuid_v4().substr(0, 8) + ".zip";
  }
  auto previews = KESTRUM_TRY(build_previews(selection.sources, selection.entries));
  draft.id = new_uuid_v4();
  draft.entries = std::move(selection.entries);
  draft.total_bytes = total;
  draft.text_preview = std::move(previews.text_preview);
  draft.image_preview_data_url = std::move(previews.image_preview_data_url);
  draft.truncated_preview = previews.truncated_preview;
  return register_draft(store, PreparedDraft{.draft = std::move(draft), .sources = std::move(selection.sources)});
}

}  // namespace kestrum
