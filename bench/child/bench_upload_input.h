// What the upload benchmark children send: the whole file, as the program describes a
// packed drop to either upload service.
#pragma once

#include <filesystem>

#include "upload/upload_records.h"

namespace kestrum::bench {

inline UploadInput upload_input_for(const std::filesystem::path& path) {
  return UploadInput{.job_id = "2f1c7e36-94a5-4c1e-9d7b-0c3b5a8e6f21",
                     .path = path,
                     .file_name = path.filename().string(),
                     .mime_type = "application/octet-stream",
                     .title = "bench",
                     .description = "",
                     .size = static_cast<std::uint64_t>(std::filesystem::file_size(path)),
                     .ttl_seconds = 3600};
}

}  // namespace kestrum::bench
