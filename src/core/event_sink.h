// How the host pushes events to the page. The desktop shell implements it (delivering
// to every window, from any thread); tests record what was emitted.
#pragma once

#include <memory>
#include <string_view>

#include "core/json.h"

namespace kestrum {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends the event `name` with `payload` to every window and listener. Fire and forget:
  // it neither waits for the page nor reports a failure, and may be called from any thread.
  virtual void emit(std::string_view name, const OrderedJson& payload) noexcept = 0;
};

// The handle on the running application that services keep to emit events.
using AppHandle = std::shared_ptr<EventSink>;

}  // namespace kestrum
