// Work in progress of one kind (the upload jobs), counted so that the program's end can
// stop it and wait for it: the gate closes once, refusing new work, stopping the token
// every piece of work in progress follows, and waiting a bounded time for the last one to
// finish its clean-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "core/executor.h"

namespace kestrum {

class WorkGate {
 public:
  // Held by one piece of work from its start to the end of its clean-up.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass();
    // Stopped when the gate closes: the work cancels itself and cleans up.
    CancellationToken closing() const;

   private:
    friend class WorkGate;
    explicit Pass(WorkGate& gate) : gate_(&gate) {}
    WorkGate* gate_;
  };

  WorkGate() = default;
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;

  // A pass, or nullopt once the gate has closed. The gate must outlive its passes.
  std::optional<Pass> enter();

  // Closes the gate (for good), stops every pass's token, and waits until no pass is held
  // or `bound` has passed. True when no work is left.
  bool close_and_wait(std::chrono::milliseconds bound);
  // Stopped once the gate closes, for work that must end then without holding a pass.
  CancellationToken closing() const { return closing_.get_token(); }

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable emptied_;
  std::size_t held_ = 0;
  bool closed_ = false;
  CancellationSource closing_;
};

}  // namespace kestrum
