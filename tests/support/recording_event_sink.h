// An EventSink that keeps every event it is given, for tests of what the host emits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_sink.h"

namespace kestrum::testing {

struct RecordedEvent {
  std::string name;
  OrderedJson payload;
};

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view name, const OrderedJson& payload) noexcept override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    }
    changed_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `count` events were emitted; false after `timeout`.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace kestrum::testing
