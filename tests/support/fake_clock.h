// A clock that stands still until a test moves it.
#pragma once

#include <atomic>
#include <chrono>

#include "core/clock.h"

namespace kestrum::testing {

// Keeps the time as one atomic tick count, so a test can move it while code on other threads reads
// it.
class FakeClock final : public Clock {
 public:
  // The default start is midnight UTC on 17 December 2026, as sys_days counts whole days since the
  // epoch.
  explicit FakeClock(std::chrono::system_clock::time_point start =
                         std::chrono::system_clock::time_point{
                             std::chrono::sys_days{std::chrono::year{2026} / 12 / 17}.time_since_epoch()})
      : now_(start.time_since_epoch().count()) {}

  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
  }
  void set(std::chrono::system_clock::time_point t) { now_ = t.time_since_epoch().count(); }
  void advance(std::chrono::system_clock::duration d) { now_ += d.count(); }

 private:
  std::atomic<std::chrono::system_clock::rep> now_;
};

}  // namespace kestrum::testing
