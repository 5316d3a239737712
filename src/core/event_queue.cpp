#include "core/event_queue.h"

#include <utility>

namespace kestrum {

std::optional<std::chrono::milliseconds> EventQueue::wake_after() {
  if (std::exchange(delivery_due_, true)) return std::nullopt;
  if (!last_delivery_) return std::chrono::milliseconds(0);
  const auto since = now_() - *last_delivery_;
  if (since >= kDeliveryInterval) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(kDeliveryInterval - since);
}

std::optional<std::chrono::milliseconds> EventQueue::push(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  waiting_.push_back({std::string(name), {}, std::move(payload_json)});
  return wake_after();
}

std::optional<std::chrono::milliseconds> EventQueue::push_latest(std::string_view name, std::string_view series,
                                                                 PayloadWriter write) {
  std::lock_guard lock(mutex_);
  // Only the last in line may be replaced: one with any event behind it keeps its place, so
  // the order of the page's states across series (which job reported last) never changes.
  if (!waiting_.empty()) {
    Waiting& last = waiting_.back();
    if (!last.series.empty() && last.series == series && last.name == name) {
      last.payload = std::move(write);
      return wake_after();
    }
  }
  waiting_.push_back({std::string(name), std::string(series), std::move(write)});
  return wake_after();
}

std::vector<EventQueue::Ready> EventQueue::take_all() {
  std::vector<Waiting> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
    delivery_due_ = false;
    if (!taken.empty()) last_delivery_ = now_();
  }
  std::vector<Ready> ready;
  ready.reserve(taken.size());
  for (auto& event : taken) {
    try {
      if (auto* writer = std::get_if<PayloadWriter>(&event.payload)) {
        ready.push_back({std::move(event.name), dump_json_lossy((*writer)())});
      } else {
        ready.push_back({std::move(event.name), std::move(std::get<std::string>(event.payload))});
      }
    } catch (...) {  // out of memory, or a payload that cannot be written: this event is lost
    }
  }
  return ready;
}

}  // namespace kestrum
