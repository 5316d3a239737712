// The records of a prepared draft (the page's view and the host's sources behind
// it) and the in-memory store of prepared drafts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kestrum {

// Sizes in bytes.
inline constexpr std::uint64_t kDraftContentLimit = 262'144'000;
inline constexpr std::uint64_t kFolderEntryLimit = 10'000;
inline constexpr std::uint64_t kTextPreviewLimit = 1'048'576;
inline constexpr std::uint64_t kImagePreviewLimit = 26'214'400;
inline constexpr std::uint64_t kTextReadLimit = 10'485'760;

enum class DraftKind { kText, kFile, kFolder, kMultiple };
std::string_view draft_kind_text(DraftKind kind);

struct DraftEntry {
  std::string name;
  std::optional<std::string> path;  // always absent: the page never learns a local path
  std::optional<std::string> relative_path;
  std::uint64_t size = 0;
  std::string mime_type;
  bool is_text = false;

  bool operator==(const DraftEntry&) const = default;
};

struct Draft {
  std::string id;
  DraftKind kind = DraftKind::kText;
  std::string title;
  std::vector<DraftEntry> entries;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> text_preview;
  std::optional<std::string> image_preview_data_url;
  std::optional<std::string> prepared_path;  // always absent
  bool truncated_preview = false;

  bool operator==(const Draft&) const = default;
};

// Pasted text kept in memory.
struct TextSource {
  std::string name;
  std::string content;
  bool operator==(const TextSource&) const = default;
};

// A file on disk: the user's own, or a redacted copy in the drafts folder.
struct FileSource {
  std::filesystem::path path;
  std::string relative_path;
  bool operator==(const FileSource&) const = default;
};

using DraftSource = std::variant<TextSource, FileSource>;

// The n-th source is described by the n-th entry of the draft.
struct PreparedDraft {
  Draft draft;
  std::vector<DraftSource> sources;
  bool operator==(const PreparedDraft&) const = default;
};

// The one file an upload sends.
struct PreparedFile {
  std::filesystem::path path;
  std::string file_name;
  std::string mime_type;
  std::uint64_t size = 0;
  bool temporary = false;  // made in its own folder under the drafts folder, removed after upload
};

// Kept behind the application state's drafts lock; it has no lock of its own.
struct DraftStore {
  std::filesystem::path drafts_dir;
  std::map<std::string, PreparedDraft, std::less<>> drafts;
};

// Stores the prepared draft under its id (replacing any) and returns its Draft.
Draft register_draft(DraftStore& store, PreparedDraft prepared);
// An independent copy of the prepared draft, or DRAFT_NOT_FOUND.
Result<PreparedDraft> find_draft(const DraftStore& store, std::string_view draft_id);

// {"id","kind","title","entries","totalBytes","textPreview","imagePreviewDataUrl",
// "preparedPath","truncatedPreview"}, each entry {"name","path","relativePath","size",
// "mimeType","isText"}, as compact JSON text; SERIALIZATION_ERROR when a text in it is
// not UTF-8.
Result<std::string> draft_json_text(const Draft& draft);

}  // namespace kestrum
