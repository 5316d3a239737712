// A ProgressSink for tests that keeps what it received, from whichever thread called it.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "upload/upload_types.h"

namespace kestrum::testing {

struct ProgressLog {
  std::mutex mutex;
  std::vector<UploadProgress> events;

  ProgressSink sink() {
    return [this](UploadProgress progress) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(progress));
    };
  }
  std::vector<std::uint64_t> sent() {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> out;
    for (const auto& event : events) out.push_back(event.bytes_sent);
    return out;
  }
};

}  // namespace kestrum::testing
