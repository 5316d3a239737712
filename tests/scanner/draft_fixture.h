// Prepared drafts built by hand, so a test decides which entries count as text.
#pragma once

#include <string>
#include <vector>

#include "files/draft.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

struct FileSpec {
  std::string relative_path;
  std::string content;
  bool is_text = true;
};

// A draft of the files written under `dir`, in the given order.
inline PreparedDraft file_draft(const TempDir& dir, const std::vector<FileSpec>& files,
                                std::string id = "11111111-2222-4333-8444-555555555555") {
  PreparedDraft prepared;
  prepared.draft.id = std::move(id);
  prepared.draft.kind = files.size() == 1 ? DraftKind::kFile : DraftKind::kMultiple;
  prepared.draft.title = "test";
  for (const FileSpec& file : files) {
    const auto path = dir.write(file.relative_path, file.content);
    prepared.draft.entries.push_back(DraftEntry{path.filename().string(), std::nullopt, file.relative_path,
                                                file.content.size(), file.is_text ? "text/plain" : "image/png",
                                                file.is_text});
    prepared.sources.push_back(FileSource{path, file.relative_path});
    prepared.draft.total_bytes += file.content.size();
  }
  return prepared;
}

inline PreparedDraft text_draft(std::string name, std::string content,
                                std::string id = "11111111-2222-4333-8444-555555555555") {
  PreparedDraft prepared;
  prepared.draft.id = std::move(id);
  prepared.draft.kind = DraftKind::kText;
  prepared.draft.title = name;
  prepared.draft.entries.push_back(DraftEntry{name, std::nullopt, std::nullopt, content.size(), "text/plain", true});
  prepared.sources.push_back(TextSource{std::move(name), std::move(content)});
  prepared.draft.total_bytes = prepared.draft.entries.back().size;
  return prepared;
}

}  // namespace kestrum::testing
