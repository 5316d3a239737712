// The tag of the service that holds an upload, shared by the history and the upload clients.
#pragma once

#include <optional>
#include <string_view>

namespace kestrum {

// New uploads are only ever kOmbrail or kGoFile; kLegacy marks history rows migrated from
// the older schema.
enum class UploadService { kOmbrail, kGoFile, kLegacy };

std::string_view upload_service_text(UploadService service);
// Exactly "ombrail", "gofile" or "legacy" (case-sensitive).
std::optional<UploadService> upload_service_from_text(std::string_view text);

}  // namespace kestrum
