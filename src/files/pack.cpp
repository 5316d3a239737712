#include "files/pack.h"

#include <sys/stat.h>

#include "core/uuid.h"
#include "files/file_names.h"
#include "files/text_file.h"
#include "files/user_file.h"
#include "files/zip_writer.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

Result<fs::path> make_working_folder(const fs::path& drafts_dir, const FolderClaim& claim) {
  fs::path folder = drafts_dir / new_uuid_v4();
  KESTRUM_TRY(create_private_folders(folder));
  if (claim) {
    if (auto claimed = claim(folder); !claimed) {
      (void)file_system().rmdir(folder);  // nothing was written into it yet
      return fail(std::move(claimed).error());
    }
  }
  return folder;
}

Result<PreparedFile> write_text_file(const fs::path& drafts_dir, const Draft& draft, const TextSource& text,
                                     const FolderClaim& claim) {
  auto folder = KESTRUM_TRY(make_working_folder(drafts_dir, claim));
  fs::path path = folder / disk_file_name(safe_file_name(draft.title, "snippet.txt"));
  KESTRUM_TRY(write_new_file(path, text.content));
  return PreparedFile{
      .path = path, .file_name = draft.title, .mime_type = "text/plain", .size = draft.total_bytes, .temporary = true};
}

Result<PreparedFile> send_own_file(const Draft& draft, const FileSource& file) {
  // Nothing is opened here: the upload opens the file (no link followed, regular files
  // only) and reports what it cannot read. A file that is now a link or a FIFO is
  // refused from its metadata alone.
  struct stat status {};
  if (file_system().lstat(file.path, &status) == 0) {
    if (S_ISLNK(status.st_mode)) return fail(link_rejected_error());
    if (!S_ISREG(status.st_mode)) return fail(io_error("not a regular file: " + file.path.string()));
  }
  std::string mime_type = draft.entries.empty() ? "application/octet-stream" : draft.entries.front().mime_type;
  return PreparedFile{.path = file.path,
                      .file_name = draft.title,
                      .mime_type = std::move(mime_type),
                      .size = draft.total_bytes,
                      .temporary = false};
}

std::string archive_name(std::string_view title) {
  std::string name = safe_file_name(title, "kestrum.zip");
  if (!ascii_lowercase(name).ends_with(".zip")) name += ".zip";
  return name;
}

Result<PreparedFile> pack_archive(const fs::path& drafts_dir, const PreparedDraft& prepared,
                                  const FolderClaim& claim) {
  auto folder = KESTRUM_TRY(make_working_folder(drafts_dir, claim));
  std::string name = archive_name(prepared.draft.title);
  fs::path path = folder / disk_file_name(name);
  auto writer = KESTRUM_TRY(ZipWriter::create(path));
  // Files are opened only when the archive is written. When a later source fails first
  // (an unsafe path, a name used twice), an earlier file that cannot be read, or this
  // source's own file, still decides the error, as if each had been opened in turn.
  const auto earliest_failure = [&](AppError failure, const FileSource* file) -> AppError {
    if (auto earlier = writer.check_files_added(); !earlier) return std::move(earlier).error();
    if (file != nullptr) {
      if (auto own = open_regular_file(file->path); !own) return std::move(own).error();
    }
    return failure;
  };
  for (std::size_t n = 0; n < prepared.sources.size(); ++n) {
    const DraftSource& source = prepared.sources[n];
    const auto* file = std::get_if<FileSource>(&source);
    const auto* text = std::get_if<TextSource>(&source);
    auto entry_path = safe_archive_path(file != nullptr ? std::string_view(file->relative_path) : text->name);
    if (!entry_path) return fail(earliest_failure(std::move(entry_path).error(), file));
    std::string entry_name = entry_path->empty() ? "file-" + std::to_string(n) : std::move(*entry_path);
    auto added = file != nullptr ? writer.add_file(entry_name, file->path) : writer.add_bytes(entry_name, text->content);
    if (!added) return fail(earliest_failure(std::move(added).error(), file));
  }
  KESTRUM_TRY(writer.finish());
  const struct stat status = KESTRUM_TRY(followed_status(path));
  auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kDraftContentLimit) return fail(upload_limit_error());
  return PreparedFile{
      .path = path, .file_name = std::move(name), .mime_type = "application/zip", .size = size, .temporary = true};
}

}  // namespace

Result<PreparedFile> prepare_upload_file(const fs::path& drafts_dir, const PreparedDraft& prepared,
                                         const FolderClaim& claim) {
  if (prepared.sources.size() == 1) {
    if (const auto* text = std::get_if<TextSource>(&prepared.sources.front())) {
      return write_text_file(drafts_dir, prepared.draft, *text, claim);
    }
    if (prepared.draft.kind == DraftKind::kFile) {
      return send_own_file(prepared.draft, std::get<FileSource>(prepared.sources.front()));
    }
  }
  return pack_archive(drafts_dir, prepared, claim);
}

}  // namespace kestrum
