/*
 * Keeps prepared drafts in a map keyed by draft id and writes a draft as compact JSON. A draft is
 * registered once its records are complete, then found again by id as a copy, so changing that
 * copy leaves the store as it was. Neither store function takes a lock, so callers must hold the
 * one guarding the store. The JSON is put together by hand from literal pieces, so the order of
 * the calls is the order of the keys.
 */
#include "files/draft.h"

#include "core/error_catalogue.h"

namespace kestrum {
std::string_view draft_kind_text(DraftKind kind) {
  switch (kind) {
    case DraftKind::kText:
      return "text";
    case DraftKind::kFile:
      return "file";
    case DraftKind::kFolder:
      return "folder";
    case DraftKind::kMultiple:
      return "multiple";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return "text";
}

Draft register_draft(DraftStore& store, PreparedDraft prepared) {
  Draft draft = prepared.draft;
  // Copied, not moved, because `draft` is still returned with its id.
  std::string id = draft.id;
  store.drafts.insert_or_assign(std::move(id), std::move(prepared));
  return draft;
}

Result<PreparedDraft> find_draft(const DraftStore& store, std::string_view draft_id) {
  // The map's transparent comparator searches by string_view without building a std::string.
  auto found = store.drafts.find(draft_id);
  if (found == store.drafts.end()) {
    return fail(AppError(errors::kDraftNotFound, std::string(errors::kDraftNotFoundMessage)));
  }
  return found->second;
}

namespace {

// An absent text becomes null, which stays distinct from a present but empty one.
void put_optional_string(JsonTextSink& sink, const std::optional<std::string>& text) {
  if (text) {
    put_json_string(sink, *text);
  } else {
    sink.put("null");
  }
}

void put_entry_json(JsonTextSink& sink, const DraftEntry& entry) {
  sink.put("{\"name\":");
  put_json_string(sink, entry.name);
  sink.put(",\"path\":");
  put_optional_string(sink, entry.path);
  sink.put(",\"relativePath\":");
  put_optional_string(sink, entry.relative_path);
  sink.put(",\"size\":");
  sink.put_number(entry.size);
  sink.put(",\"mimeType\":");
  put_json_string(sink, entry.mime_type);
  // The last literal also closes the object; no comma between entries is written here.
  sink.put(entry.is_text ? ",\"isText\":true}" : ",\"isText\":false}");
}

}  // namespace

Result<std::string> draft_json_text(const Draft& draft) {
  // A folder's draft can hold ten thousand entries.
  constexpr std::size_t kEntriesPerBlock = 256;
  // The first callback opens the array and the last closes it, so the three form valid JSON only
  // together.
  return json_text_with_array(
      draft.entries.size(), kEntriesPerBlock,
      [&draft](JsonTextSink& sink) {
        sink.put("{\"id\":");
        put_json_string(sink, draft.id);
        sink.put(",\"kind\":");
        put_json_string(sink, draft_kind_text(draft.kind));
        sink.put(",\"title\":");
        put_json_string(sink, draft.title);
        sink.put(",\"entries\":[");
      },
      [&draft](JsonTextSink& sink, std::size_t i) { put_entry_json(sink, draft.entries[i]); },
      [&draft](JsonTextSink& sink) {
        sink.put("],\"totalBytes\":");
        sink.put_number(draft.total_bytes);
        sink.put(",\"textPreview\":");
        put_optional_string(sink, draft.text_preview);
        sink.put(",\"imagePreviewDataUrl\":");
        put_optional_string(sink, draft.image_preview_data_url);
        sink.put(",\"preparedPath\":");
        put_optional_string(sink, draft.prepared_path);
        sink.put(draft.truncated_preview ? ",\"truncatedPreview\":true}" : ",\"truncatedPreview\":false}");
      });
}

}  // namespace kestrum
