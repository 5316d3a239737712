// The desktop's event path without a window, for the benchmark children: events wait in the
// shell's queue and a thread standing in for the GTK main loop empties it each time it is
// woken, writing the payloads the page would get, as the shell does before handing them over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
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
      if (queue_.push(name, dump_json_lossy(payload))) wake();
    } catch (...) {
    }
  }
  void emit_latest(std::string_view name, std::string_view series, PayloadWriter write) noexcept override {
    try {
      if (queue_.push_latest(name, series, std::move(write))) wake();
    } catch (...) {
    }
  }

  std::uint64_t payload_bytes() const { return payload_bytes_; }

 private:
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_flag_ = true;
    }
    woken_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      woken_.wait(lock, [&] { return woken_flag_ || stopping_; });
      woken_flag_ = false;
      lock.unlock();
      for (const auto& event : queue_.take_all()) payload_bytes_ += event.payload_json.size();
      lock.lock();
      if (stopping_ && !woken_flag_) return;
    }
  }

  EventQueue queue_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool woken_flag_ = false;
  bool stopping_ = false;
  std::uint64_t payload_bytes_ = 0;
  std::thread loop_;
};

}  // namespace kestrum::bench
