// The events waiting to be delivered on one thread (the desktop's main loop), in the order
// they were emitted, filled from any thread. Producers never wait for the page and pay
// nothing per event beyond a short lock: the consumer writes the payloads of the events it
// delivers, and an event of a series (EventSink::emit_latest) that is still last in line when
// a newer one of the same name and series arrives is replaced by it, its payload never written.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/event_sink.h"

namespace kestrum {

class EventQueue {
 public:
  struct Ready {
    std::string name;
    std::string payload_json;
  };

  // Both answer true when the consumer must be woken: the first event since the last take_all().
  bool push(std::string_view name, std::string payload_json);
  bool push_latest(std::string_view name, std::string_view series, PayloadWriter write);

  // Everything waiting, oldest first, with the payloads written; an event whose payload cannot
  // be written is left out (a failed delivery, which the emitter never learns of).
  std::vector<Ready> take_all();

 private:
  struct Waiting {
    std::string name;
    std::string series;                                // empty for a plain event
    std::variant<std::string, PayloadWriter> payload;  // written, or to be written
  };

  std::mutex mutex_;
  std::vector<Waiting> waiting_;
  bool wake_pending_ = false;
};

}  // namespace kestrum
