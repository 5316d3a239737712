// The desktop's event path without a window, for the benchmark children: events wait in the
// shell's queue, and a thread standing in for the GTK main loop empties it when the queue
// asks (at once, or when the delivery interval is over), writing the payloads the page
// would get, as the shell does before handing them to the views.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/event_queue.h"
#include "core/event_sink.h"

namespace kestrum::bench {

class MainLoopEvents final : public EventSink {
 public:
  MainLoopEvents() : loop_([this] { run(); }) {}
  ~MainLoopEvents() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_one();
    loop_.join();
  }

  void emit(std::string_view name, const OrderedJson& payload) noexcept override {
    try {
      if (const auto wake = queue_.push(name, dump_json_lossy(payload))) schedule(*wake);
    } catch (...) {
    }
  }
  void emit_latest(std::string_view name, std::string_view series, PayloadWriter write) noexcept override {
    try {
      if (const auto wake = queue_.push_latest(name, series, std::move(write))) schedule(*wake);
    } catch (...) {
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  void schedule(std::chrono::milliseconds delay) {
    {
      std::lock_guard lock(mutex_);
      const auto at = Clock::now() + delay;
      if (!due_ || at < *due_) due_ = at;
    }
    woken_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      woken_.wait(lock, [&] { return due_ || stopping_; });
      if (!stopping_) woken_.wait_until(lock, *due_, [&] { return stopping_; });
      due_.reset();
      lock.unlock();
      for (const auto& event : queue_.take_all()) delivered_bytes_ += event.payload_json.size();
      lock.lock();
      if (stopping_) return;
    }
  }

  EventQueue queue_;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::optional<Clock::time_point> due_;
  bool stopping_ = false;
  std::uint64_t delivered_bytes_ = 0;
  std::thread loop_;
};

}  // namespace kestrum::bench
