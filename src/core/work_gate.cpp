#include "core/work_gate.h"

namespace kestrum {

WorkGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->leave();
}

CancellationToken WorkGate::Pass::closing() const { return gate_->closing_.get_token(); }

std::optional<WorkGate::Pass> WorkGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++held_;
  return Pass(*this);
}

void WorkGate::leave() {
  // Notified under the lock: the closer may return, and the gate go, as soon as it is released.
  std::lock_guard lock(mutex_);
  --held_;
  emptied_.notify_all();
}

bool WorkGate::close_and_wait(std::chrono::milliseconds bound) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Outside the lock: the work's own stop callbacks run here and may end it at once.
  closing_.request_stop();
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, bound, [this] { return held_ == 0; });
}

}  // namespace kestrum
