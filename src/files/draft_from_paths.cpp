#include "files/draft_from_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <unordered_map>

#include "core/error_catalogue.h"
#include "core/parallel_indices.h"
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

// A file met by the walk, in walk order; its path and entry are made afterwards, on
// several CPUs.
struct WalkedFile {
  std::string name;
  std::size_t folder;              // index of its folder in the walk's folder lists
  std::optional<struct stat> own;  // the walk's metadata, when it was read (not listed as a regular file)
};

// The walk's first pass: folders listed depth-first, a subfolder's files before its next
// sibling, with an explicit stack so that depth is bounded by memory, not by the call
// stack. Files are only noted here; opening them is most of a walk's time, so it is left to
// the second pass.
struct Listing {
  std::vector<fs::path> folders;
  std::vector<std::string> relatives;  // each folder's "/"-joined names below the root, each sanitized
  std::vector<WalkedFile> files;
  // What ended the listing early (a folder that cannot be listed, a link, the file limit):
  // it is the walk's answer unless one of the files noted before it fails first.
  std::optional<AppError> stop;
};

// What the walk reads of an entry that is not listed as a regular file: its own metadata
// and, for a folder, its names.
struct LookedUp {
  Result<struct stat> status;
  std::optional<Result<std::vector<FolderEntryName>>> names;
};

LookedUp look_up(const fs::path& path) {
  LookedUp found{own_metadata(path), std::nullopt};
  if (found.status && S_ISDIR(found.status->st_mode)) found.names = list_folder(path);
  return found;
}

// Look-ups made ahead of the walk, by path.
using LookUps = std::unordered_map<std::string, LookedUp>;

// Folders in parts of this many, between which the files met are counted.
constexpr std::size_t kLookUpsPerPart = 1024;

// The walk's look-ups made ahead, level by level below `root`, each part of a level on the
// CPUs the process may use: listing folder after folder on one thread was a third of a
// large draft's time. It stops once the files met reach the draft's limit; what the walk
// needs beyond that is read when it is met. Failures are kept for the walk to meet in its
// own order.
LookUps look_up_ahead(const fs::path& root, const std::vector<FolderEntryName>& root_names) {
  LookUps ahead;
  std::size_t files = 0;
  std::vector<fs::path> level;
  const auto add_level = [&files](std::vector<fs::path>& next, const fs::path& folder,
                                  const std::vector<FolderEntryName>& names) {
    for (const auto& [name, type] : names) {
      if (type == DT_REG) {
        ++files;
      } else {
        next.push_back(folder / name);
      }
    }
  };
  add_level(level, root, root_names);
  while (!level.empty() && files < kFolderEntryLimit) {
    std::vector<fs::path> next;
    for (std::size_t begin = 0; begin < level.size() && files < kFolderEntryLimit; begin += kLookUpsPerPart) {
      const std::size_t count = std::min(kLookUpsPerPart, level.size() - begin);
      std::vector<LookedUp> found(count);
      run_indices_in_parallel(count, [&](std::size_t i) {
        found[i] = look_up(level[begin + i]);
        return true;
      });
      for (std::size_t i = 0; i < count; ++i) {
        if (found[i].names && *found[i].names) {
          add_level(next, level[begin + i], **found[i].names);
        } else if (found[i].status) {
          ++files;
        }
        ahead.emplace(std::move(level[begin + i]).native(), std::move(found[i]));
      }
    }
    level = std::move(next);
  }
  return ahead;
}

// The look-up of `path` made ahead, or made now.
LookedUp take_look_up(LookUps& ahead, const fs::path& path) {
  auto made = ahead.extract(path.native());
  return made ? std::move(made.mapped()) : look_up(path);
}

// `name` below a folder whose relative path is `folder` ("" at the root). A "\" is an
// ordinary character of a name here, not a separator.
std::string relative_path_of(std::string_view folder, std::string_view name) {
  std::string sanitized = sanitize_file_name(name);
  if (folder.empty()) return sanitized;
  std::string relative;
  relative.reserve(folder.size() + 1 + sanitized.size());
  return relative.append(folder).append("/").append(sanitized);
}

Result<Listing> list_walk(const fs::path& root, std::string_view prefix, std::size_t files_before) {
  struct Level {
    std::size_t folder;
    std::vector<FolderEntryName> names;
    std::size_t next = 0;
  };
  Listing listing;
  // Listed before the level is built: an early return inside its braced initialiser would
  // leave the members already built undestroyed (GCC).
  auto root_names = KESTRUM_TRY(list_folder(root));
  LookUps ahead = look_up_ahead(root, root_names);
  listing.folders.push_back(root);
  listing.relatives.emplace_back(prefix);
  std::vector<Level> stack;
  stack.push_back({0, std::move(root_names), 0});
  const auto stop = [&](AppError error) {
    listing.stop = std::move(error);
    return std::move(listing);
  };
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.names.size()) {
      stack.pop_back();
      continue;
    }
    auto& [name, type] = level.names[level.next++];
    const std::size_t folder = level.folder;
    std::optional<struct stat> own;
    if (type != DT_REG) {
      fs::path path = listing.folders[folder] / name;
      LookedUp found = take_look_up(ahead, path);
      if (!found.status) return stop(std::move(found.status).error());
      if (found.names) {
        if (!*found.names) return stop(std::move(*found.names).error());
        listing.relatives.push_back(relative_path_of(listing.relatives[folder], name));
        listing.folders.push_back(std::move(path));
        // `level` is not used past this point: the push may move it.
        stack.push_back({listing.folders.size() - 1, std::move(**found.names), 0});
        continue;
      }
      own = *found.status;
    }
    if (files_before + listing.files.size() >= kFolderEntryLimit) return stop(folder_entry_limit());
    listing.files.push_back({std::move(name), folder, own});
  }
  return listing;
}

// Files of one folder opened through one descriptor of it.
constexpr std::size_t kFilesPerBatch = 32;

// The second pass: each file's entry made (opened without following a link, its MIME type
// sniffed from that descriptor) on the CPUs the process may use, then added in walk order;
// the earliest failure in that order is the walk's answer, as if the files had been opened
// one after the other.
Result<void> walk_folder(const fs::path& root, std::string_view prefix, Selection& selection) {
  Listing listing = KESTRUM_TRY(list_walk(root, prefix, selection.entries.size()));
  // Batches of consecutive files of one folder.
  std::vector<std::size_t> batch_starts;
  for (std::size_t i = 0; i < listing.files.size(); ++i) {
    if (batch_starts.empty() || i - batch_starts.back() == kFilesPerBatch ||
        listing.files[i].folder != listing.files[batch_starts.back()].folder) {
      batch_starts.push_back(i);
    }
  }
  std::vector<std::optional<Result<void>>> made(listing.files.size());
  std::vector<DraftEntry> entries(listing.files.size());
  std::vector<DraftSource> sources(listing.files.size());
  const auto make_batch = [&](std::size_t batch) {
    const std::size_t begin = batch_starts[batch];
    const std::size_t end = batch + 1 < batch_starts.size() ? batch_starts[batch + 1] : listing.files.size();
    UniqueFd folder;
    for (std::size_t i = begin; i < end; ++i) {
      const WalkedFile& file = listing.files[i];
      const fs::path path = listing.folders[file.folder] / file.name;
      const std::string relative = relative_path_of(listing.relatives[file.folder], file.name);
      std::vector<DraftEntry> entry;
      std::vector<DraftSource> source;
      if (file.own) {
        // The walk's own metadata is not a link's, so it is what following links would read.
        made[i] = add_file_entry(path, *file.own, relative, entry, source);
      } else {
        // Listed as a regular file: opening it without following a link and checking what
        // was opened reads the same metadata as a separate look-up would, and the MIME
        // sniffing reads from that same descriptor.
        if (!folder.valid()) folder = open_folder(listing.folders[file.folder]);
        auto opened =
            folder.valid() ? open_regular_file_at(folder.get(), file.name.c_str(), path) : open_regular_file(path);
        made[i] = opened ? add_file_entry(path, *opened, relative, entry, source)
                         : Result<void>(fail(std::move(opened).error()));
      }
      if (!*made[i]) return false;
      entries[i] = std::move(entry.front());
      sources[i] = std::move(source.front());
    }
    return true;
  };
  run_indices_in_parallel(batch_starts.size(), make_batch);
  for (std::size_t i = 0; i < listing.files.size(); ++i) {
    // Files after the earliest failure may not have been opened; that failure is met first.
    if (!*made[i]) return fail(std::move(*made[i]).error());
  }
  selection.entries.insert(selection.entries.end(), std::make_move_iterator(entries.begin()),
                           std::make_move_iterator(entries.end()));
  selection.sources.insert(selection.sources.end(), std::make_move_iterator(sources.begin()),
                           std::make_move_iterator(sources.end()));
  if (listing.stop) return fail(std::move(*listing.stop));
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
