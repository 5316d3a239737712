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

OrderedJson draft_entry_to_json(const DraftEntry& entry) {
  OrderedJson json = OrderedJson::object();
  json["name"] = entry.name;
  json["path"] = optional_text_json(entry.path);
  json["relativePath"] = optional_text_json(entry.relative_path);
  json["size"] = entry.size;
  json["mimeType"] = entry.mime_type;
  json["isText"] = entry.is_text;
  return json;
}

OrderedJson draft_to_json(const Draft& draft) {
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : draft.entries) entries.push_back(draft_entry_to_json(entry));
  OrderedJson json = OrderedJson::object();
  // Room for every member first: growing the object's storage copies its members (their
  // keys are const), and the entries array would be copied whole.
  json.get_ref<OrderedJson::object_t&>().reserve(9);
  json["id"] = draft.id;
  json["kind"] = draft_kind_text(draft.kind);
  json["title"] = draft.title;
  json["entries"] = std::move(entries);
  json["totalBytes"] = draft.total_bytes;
  json["textPreview"] = optional_text_json(draft.text_preview);
  json["imagePreviewDataUrl"] = optional_text_json(draft.image_preview_data_url);
  json["preparedPath"] = optional_text_json(draft.prepared_path);
  json["truncatedPreview"] = draft.truncated_preview;
  return json;
}

}  // namespace kestrum
