// How the host pushes events to the page. The desktop shell implements it (delivering
// to every window, from any thread); tests record what was emitted.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/json.h"

namespace kestrum {

// Writes an event's payload; called at most once, on whichever thread delivers the event.
using PayloadWriter = std::function<OrderedJson()>;

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends the event `name` with `payload` to every window and listener. Fire and forget:
  // it neither waits for the page nor reports a failure, and may be called from any thread.
  virtual void emit(std::string_view name, const OrderedJson& payload) noexcept = 0;

  // The same for an event of a fast series (an upload's progress comes once per 4 KiB), whose
  // payload is written only when it is delivered. A sink that delivers later may let a newer
  // event of the same name and series take the place of one still waiting last in line: the
  // page then skips a state it would have shown for an instant, and nothing else (every other
  // event keeps its place and its order). This default writes and sends it at once.
  virtual void emit_latest(std::string_view name, std::string_view series, PayloadWriter write) noexcept {
    static_cast<void>(series);
    try {
      emit(name, write());
    } catch (...) {  // a payload that cannot be written is dropped, like a failed delivery
    }
  }
};

// The handle on the running application that services keep to emit events.
using AppHandle = std::shared_ptr<EventSink>;

}  // namespace kestrum
