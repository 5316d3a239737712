#include "files/draft.h"

#include <algorithm>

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
  return "text";
}

Draft register_draft(DraftStore& store, PreparedDraft prepared) {
  Draft draft = prepared.draft;
  std::string id = draft.id;
  store.drafts.insert_or_assign(std::move(id), std::move(prepared));
  return draft;
}

Result<PreparedDraft> find_draft(const DraftStore& store, std::string_view draft_id) {
  auto found = store.drafts.find(draft_id);
  if (found == store.drafts.end()) {
    return fail(AppError(errors::kDraftNotFound, std::string(errors::kDraftNotFoundMessage)));
  }
  return found->second;
}

namespace {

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
  sink.put(entry.is_text ? ",\"isText\":true}" : ",\"isText\":false}");
}

}  // namespace

Result<std::string> draft_json_text(const Draft& draft) {
  // A folder's draft can hold ten thousand entries: they are written in blocks, between the
  // head and the tail.
  constexpr std::size_t kEntriesPerBlock = 256;
  const std::size_t blocks = (draft.entries.size() + kEntriesPerBlock - 1) / kEntriesPerBlock;
  return json_text_in_parts(blocks + 2, [&](JsonTextSink& sink, std::size_t part) {
    if (part == 0) {
      sink.put("{\"id\":");
      put_json_string(sink, draft.id);
      sink.put(",\"kind\":");
      put_json_string(sink, draft_kind_text(draft.kind));
      sink.put(",\"title\":");
      put_json_string(sink, draft.title);
      sink.put(",\"entries\":[");
    } else if (part <= blocks) {
      const std::size_t first = (part - 1) * kEntriesPerBlock;
      const std::size_t end = std::min(draft.entries.size(), first + kEntriesPerBlock);
      for (std::size_t i = first; i < end; ++i) {
        if (i > 0) sink.put(',');
        put_entry_json(sink, draft.entries[i]);
      }
    } else {
      sink.put("],\"totalBytes\":");
      sink.put_number(draft.total_bytes);
      sink.put(",\"textPreview\":");
      put_optional_string(sink, draft.text_preview);
      sink.put(",\"imagePreviewDataUrl\":");
      put_optional_string(sink, draft.image_preview_data_url);
      sink.put(",\"preparedPath\":");
      put_optional_string(sink, draft.prepared_path);
      sink.put(draft.truncated_preview ? ",\"truncatedPreview\":true}" : ",\"truncatedPreview\":false}");
    }
  });
}

}  // namespace kestrum
