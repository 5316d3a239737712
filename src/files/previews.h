// The page's preview of a draft's first entry: text, or a picture as a data URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "files/draft.h"

namespace kestrum {

struct DraftPreviews {
  std::optional<std::string> text_preview;
  std::optional<std::string> image_preview_data_url;
  bool truncated_preview = false;
};

// The first 1 MiB of valid UTF-8 text, cut back to a character boundary.
std::string text_preview_of(std::string_view text);

// Previews the first source/entry only. A text file's first MiB must be UTF-8 (a character
// cut by the limit is dropped), else NOT_UTF8; a picture up to 25 MiB becomes a data URL.
Result<DraftPreviews> build_previews(const std::vector<DraftSource>& sources, const std::vector<DraftEntry>& entries);

}  // namespace kestrum
