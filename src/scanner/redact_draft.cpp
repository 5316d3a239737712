/*
 * Makes a new draft from an existing one with the chosen findings blacked out. It scans the stored
 * draft again, keeps the findings whose ids were asked for, and rebuilds the sources one by one in
 * their old order: texts are redacted, text files are rewritten under the new draft's folder,
 * other files are carried over by path. Sizes and previews are then computed afresh and the result
 * is registered under a new id. The first step that fails ends the whole operation with its error.
 */
#include "scanner/redact_draft.h"

#include <algorithm>

#include "core/error_catalogue.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "files/file_names.h"
#include "files/mime.h"
#include "files/previews.h"
#include "files/text_file.h"
#include "files/user_file.h"
#include "scanner/draft_scan.h"
#include "scanner/redaction.h"

namespace kestrum {
namespace {

// One source of the new draft with the entry that describes it. They are made together so that the
// two lists stay parallel.
struct Rebuilt {
  DraftEntry entry;
  DraftSource source;
};

// The display name made from a path's final component, which must be Unicode.
Result<std::string> display_name(const std::filesystem::path& path, std::string_view fallback) {
  const std::optional<std::string> name = final_file_name(path);
  if (!name || !is_valid_utf8(*name)) return fail(invalid_input(std::string(errors::kFileNameNotUnicodeMessage)));
  return safe_file_name(*name, fallback);
}

Rebuilt redact_text_source(const TextSource& source, std::string_view draft_id, std::span<const Finding> selected) {
  // The scan recorded these findings under source.name and hashed their ids with the old draft's
  // id, so exactly those two are passed on, not the new id.
  std::string redacted = redact_text(source.content, source.name, draft_id, selected);
  // The size is taken before the next line moves the text away. A pasted text has no relative
  // path, so a look-up by path cannot land on its entry.
  DraftEntry entry{source.name, std::nullopt, std::nullopt, redacted.size(), "text/plain", true};
  return {std::move(entry), TextSource{source.name, std::move(redacted)}};
}

Result<Rebuilt> redact_text_file(const FileSource& source, const std::filesystem::path& folder,
                                 std::string_view draft_id, std::span<const Finding> selected) {
  const std::string text = KESTRUM_TRY(read_text_file(source.path, kTextReadLimit));
  // The findings carry the relative path as it stands in the source, so that form is used here;
  // the cleaned path below serves only the file on disk and the display name.
  const std::string redacted = redact_text(text, source.relative_path, draft_id, selected);
  const std::string relative = KESTRUM_TRY(safe_archive_path(source.relative_path));
  if (relative.empty()) return fail(invalid_input(std::string(errors::kEmptyFileNameMessage)));
  // Each name on disk fits the file system; the display name is made from the whole one.
  std::filesystem::path target = folder;
  for (const auto& component : std::filesystem::path(relative)) target /= disk_file_name(component.native());
  // The relative path may have folders of its own: "a/b.txt" needs "a" inside the draft's folder
  // before the file can be written.
  KESTRUM_TRY(create_private_folders(target.parent_path()));
  KESTRUM_TRY(write_new_file(target, redacted));
  std::string name = KESTRUM_TRY(display_name(relative, "file.txt"));
  // Detection is given the new copy, so it has to come after the write.
  std::string mime_type = KESTRUM_TRY(detect_mime_type(target));
  DraftEntry entry{std::move(name), std::nullopt, source.relative_path, redacted.size(), std::move(mime_type), true};
  // Only the location on disk changes. Entry and source keep the same relative path, which is what
  // ties them together when the new draft is scanned.
  return Rebuilt{std::move(entry), FileSource{target, source.relative_path}};
}

// The content is not copied: the new draft's source points at the same path as the old one. The
// file is opened here only for its current size.
Result<Rebuilt> carry_over_file(const FileSource& source) {
  const OpenedFile opened = KESTRUM_TRY(open_regular_file(source.path));
  std::string name = KESTRUM_TRY(display_name(source.path, "file"));
  std::string mime_type = KESTRUM_TRY(detect_mime_type(source.path));
  DraftEntry entry{std::move(name),      std::nullopt,
                   source.relative_path, static_cast<std::uint64_t>(opened.status.st_size),
                   std::move(mime_type), false};
  return Rebuilt{std::move(entry), source};
}

}  // namespace

// The result follows the order of `findings`, not of `ids`. An unknown id is ignored and a
// repeated one selects nothing twice.
std::vector<Finding> select_findings(std::span<const Finding> findings, std::span<const std::string> ids) {
  std::vector<Finding> selected;
  for (const Finding& finding : findings) {
    if (std::find(ids.begin(), ids.end(), finding.id) != ids.end()) selected.push_back(finding);
  }
  return selected;
}

Result<Draft> redact_and_prepare(DraftStore& store, std::string_view draft_id,
                                 std::span<const std::string> finding_ids) {
  const PreparedDraft found = KESTRUM_TRY(find_draft(store, draft_id));
  // Archives are left out because their members are not rewritten here. Ids from an earlier scan
  // still match, since a fingerprint depends on draft, file name, rule and offsets and not on when
  // the scan ran.
  const ScanReport report = KESTRUM_TRY(scan_draft_content(found, false));
  const std::vector<Finding> selected = select_findings(report.findings, finding_ids);
  // Decided before anything is created, so a request that matches no finding leaves no folder
  // behind.
  if (selected.empty()) return fail(invalid_input(std::string(errors::kNoRedactionTargetMessage)));

  const std::string new_id = new_uuid_v4();
  const std::filesystem::path folder = store.drafts_dir / new_id;
  KESTRUM_TRY(create_private_folders(folder));

  std::vector<DraftEntry> entries;
  std::vector<DraftSource> sources;
  for (const DraftSource& source : found.sources) {
    Rebuilt rebuilt;
    if (const auto* text = std::get_if<TextSource>(&source)) {
      rebuilt = redact_text_source(*text, draft_id, selected);
    } else {
      const auto& file = std::get<FileSource>(source);
      const DraftEntry* entry = entry_for_relative_path(found.draft, file.relative_path);
      // The same test as in the scan: a file without an entry, or whose entry is not text, was not
      // searched and so has nothing to redact.
      if (entry != nullptr && entry->is_text) {
        rebuilt = KESTRUM_TRY(redact_text_file(file, folder, draft_id, selected));
      } else {
        rebuilt = KESTRUM_TRY(carry_over_file(file));
      }
    }
    entries.push_back(std::move(rebuilt.entry));
    sources.push_back(std::move(rebuilt.source));
  }

  std::uint64_t total_bytes = 0;
  // Masking can change a text's length, so the old total cannot be reused. This sum and the
  // previews read the lists before they are moved into the draft below.
  for (const DraftEntry& entry : entries) total_bytes += entry.size;
  DraftPreviews previews = KESTRUM_TRY(build_previews(sources, entries));

  // Starting from a copy keeps every field that is not replaced below.
  Draft draft = found.draft;
  draft.id = new_id;
  draft.entries = std::move(entries);
  draft.total_bytes = total_bytes;
  draft.text_preview = std::move(previews.text_preview);
  draft.image_preview_data_url = std::move(previews.image_preview_data_url);
  draft.truncated_preview = previews.truncated_preview;
  // Registration comes last, so the store does not learn of a draft whose files or previews
  // failed.
  return register_draft(store, PreparedDraft{std::move(draft), std::move(sources)});
}

}  // namespace kestrum
