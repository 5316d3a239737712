/*
 * Maps upload services to their text tags and back; both directions must keep the same spellings.
 */
#include "core/upload_service.h"

namespace kestrum {

std::string_view upload_service_text(UploadService service) {
  switch (service) {
    case UploadService::kOmbrail:
      return "ombrail";
    case UploadService::kGoFile:
      return "gofile";
    case UploadService::kLegacy:
      // Leaves the switch for the shared return, which also answers for values outside the enum.
      break;
  }
  return "legacy";
}

std::optional<UploadService> upload_service_from_text(std::string_view text) {
  if (text == "ombrail") return UploadService::kOmbrail;
  if (text == "gofile") return UploadService::kGoFile;
  if (text == "legacy") return UploadService::kLegacy;
  return std::nullopt;
}

}  // namespace kestrum
