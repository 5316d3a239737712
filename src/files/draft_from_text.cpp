/*
 * Turns a text into a draft with a single entry: it checks the text's size, makes the name usable
 * as a file name, picks the MIME type from that name's extension, and hands register_draft the
 * draft together with one source that owns the text.
 */
#include "files/draft_from_text.h"

#include "core/error_catalogue.h"
#include "core/uuid.h"
#include "files/file_names.h"
#include "files/mime.h"
#include "files/previews.h"

namespace kestrum {

Result<Draft> draft_from_text(DraftStore& store, std::string text, const std::optional<std::string>& suggested_name) {
  if (text.empty()) return fail(invalid_input(std::string(errors::kTextEmptyMessage)));
  // The limit counts bytes, not characters, and a text of exactly that size still passes.
  if (text.size() > kDraftContentLimit) return fail(upload_limit_error());
  std::string name = safe_file_name(suggested_name.value_or("snippet.txt"), "snippet.txt");
  std::string mime_type(mime_type_from_extension(name).value_or("text/plain"));
  std::uint64_t size = text.size();

  Draft draft;
  draft.id = new_uuid_v4();
  draft.kind = DraftKind::kText;
  draft.title = name;
  draft.entries.push_back(DraftEntry{.name = name,
                                     .path = std::nullopt,
                                     .relative_path = std::nullopt,
                                     .size = size,
                                     .mime_type = std::move(mime_type),
                                     .is_text = true});
  draft.total_bytes = size;
  draft.text_preview = text_preview_of(text);
  draft.truncated_preview = size > kTextPreviewLimit;
  std::vector<DraftSource> sources;
  // The name and text are moved only here, after the title, entry, size and preview have been
  // taken from them.
  sources.push_back(TextSource{.name = std::move(name), .content = std::move(text)});
  return register_draft(store, PreparedDraft{.draft = std::move(draft), .sources = std::move(sources)});
}

}  // namespace kestrum
