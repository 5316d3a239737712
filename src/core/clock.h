// The wall clock as a seam, so that time-dependent rules are tested deterministically.
#pragma once

#include <chrono>

namespace kestrum {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The process-wide real clock.
const Clock& system_clock();

}  // namespace kestrum
