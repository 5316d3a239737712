// The events waiting to be delivered on one thread (the desktop's main loop), in the order
// they were emitted, filled from any thread. Producers never wait for the page and pay
// little per event: the consumer writes the payloads of the events it delivers, an event of
// a series (EventSink::emit_latest) still last in line when a newer one of the same name and
// series arrives is replaced by it (its payload never written), and a burst wakes the
// consumer at most once per delivery interval instead of once per event.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/event_sink.h"

namespace kestrum {

class EventQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // One frame at 60 Hz: the page cannot show states that come faster.
  static constexpr std::chrono::milliseconds kDeliveryInterval{16};

  struct Ready {
    std::string name;
    std::string payload_json;
  };

  explicit EventQueue(std::function<TimePoint()> now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

  // Both answer when the consumer must deliver, when it is to be woken for that: in how long
  // (zero when the last delivery is an interval ago or more), or nothing when a delivery is
  // already due (the event goes with it).
  std::optional<std::chrono::milliseconds> push(std::string_view name, std::string payload_json);
  std::optional<std::chrono::milliseconds> push_latest(std::string_view name, std::string_view series,
                                                       PayloadWriter write);

  // Everything waiting, oldest first, with the payloads written; an event whose payload cannot
  // be written is left out (a failed delivery, which the emitter never learns of).
  std::vector<Ready> take_all();

 private:
  struct Waiting {
    std::string name;
    std::string series;                                // empty for a plain event
    std::variant<std::string, PayloadWriter> payload;  // written, or to be written
  };

  // Under the lock, for the event just queued.
  std::optional<std::chrono::milliseconds> wake_after();

  std::function<TimePoint()> now_;
  std::mutex mutex_;
  std::vector<Waiting> waiting_;
  bool delivery_due_ = false;
  std::optional<TimePoint> last_delivery_;
};

}  // namespace kestrum
