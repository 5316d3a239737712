// A mutex around a value that is marked poisoned when a holder unwinds with its
// guard: the value may be half-updated, so every later lock reports an error.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/result.h"

namespace kestrum {

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Locks, or answers `on_poison()` (released at once) when a holder failed earlier.
  template <class OnPoison>
  Result<Guard> lock(OnPoison on_poison) {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_acquire)) {
      guard.owner_ = nullptr;
      return fail(on_poison());
    }
    return Result<Guard>(std::move(guard));
  }
  Result<Guard> lock() { return lock(state_lock_error); }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace kestrum
