// The asynchronous runtime: a task pool for command tasks and upload jobs, a
// blocking pool for file and database work, cancellation tokens and one-shot channels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/result.h"

namespace kestrum {

// Starts a thread running `body`, or throws std::system_error as std::thread does when the
// system refuses one (a thread or memory limit). Tests put in one that refuses on demand.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Worker threads draining one queue. A worker is started only when a job finds no idle
// one, up to `max_threads` (an idle program holds no threads it never used); workers then
// stay until the pool ends. Each is named "<name>-<n>" (cut to the system's 15 bytes), so
// a stack dump or top shows whose it is. Jobs must not throw.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads, std::string name = "pool", ThreadStarter starter = {});
  ~ThreadPool();  // runs what is queued, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `job`. When it needs a worker of its own and the system will not start one, the
  // job is not queued: it is destroyed, unrun, before this returns BACKGROUND_TASK_ERROR
  // with the system's reason (whatever owns its result learns of it from the destruction
  // or from this answer). Never throws.
  Result<void> post(std::move_only_function<void()> job);

 private:
  void work();

  const std::size_t max_threads_;
  const std::string name_;
  const ThreadStarter starter_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t idle_ = 0;  // workers waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

using CancellationSource = std::stop_source;
using CancellationToken = std::stop_token;

// Sleeps up to `timeout`; returns true at once when the token is (or becomes) cancelled.
bool wait_for_cancellation(const CancellationToken& token, std::chrono::milliseconds timeout);

// Runs `job` (returning Result<T>); a job that throws answers BACKGROUND_TASK_ERROR with
// the failure's text as internal cause.
template <class F>
auto run_as_background_task(F& job) -> std::invoke_result_t<F&> {
  try {
    return job();
  } catch (const std::exception& ex) {
    return fail(background_task_error(ex.what()));
  } catch (...) {
    return fail(background_task_error("unknown failure"));
  }
}

class Executor {
 public:
  // Upload jobs and 30-second Discord waits occupy task threads for long, hence many
  // (at most; threads are started as work comes). Workers are named kestrum-task-N and
  // kestrum-io-N.
  explicit Executor(std::size_t task_threads = 32, std::size_t blocking_threads = 8, ThreadStarter starter = {});

  // Runs `job` on the task pool. A job that throws, or that no thread could be started
  // for, hands an exception to the future.
  template <class F>
  auto spawn(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    std::promise<R> promise;
    auto future = promise.get_future();
    auto posted = tasks_.post([job = std::move(job), promise = std::move(promise)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          promise.set_value();
        } else {
          promise.set_value(job());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    if (!posted) {
      std::promise<R> refused;
      refused.set_exception(std::make_exception_ptr(
          std::runtime_error(posted.error().internal_cause().value_or(posted.error().message()))));
      return refused.get_future();
    }
    return future;
  }

  // Runs `job` (returning Result<T>) on the blocking pool; a job that throws, or that no
  // thread could be started for, answers BACKGROUND_TASK_ERROR with the failure's text as
  // internal cause.
  template <class F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    std::promise<R> promise;
    auto future = promise.get_future();
    auto posted = blocking_.post([job = std::move(job), promise = std::move(promise)]() mutable {
      promise.set_value(run_as_background_task(job));
    });
    if (!posted) {
      std::promise<R> refused;
      refused.set_value(fail(std::move(posted).error()));
      return refused.get_future();
    }
    return future;
  }

 private:
  // Tasks are drained first on destruction: a running task may still hand work to the blocking pool.
  ThreadPool blocking_;
  ThreadPool tasks_;
};

enum class ReceiveError { kTimedOut, kClosed, kCancelled };

// A channel that carries one value from one sender to one receiver.
template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<T> value;
    bool closed = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() { close(); }

    // Delivers the value; false when it was already sent or the sender was closed.
    bool send(T value) {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->value.emplace(std::move(value));
        state_->closed = true;
      }
      state_->changed.notify_all();
      state_.reset();
      return true;
    }

   private:
    void close() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
      }
      state_->changed.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Waits up to `timeout` for the value; a cancelled token ends the wait at once.
    std::expected<T, ReceiveError> receive(std::chrono::milliseconds timeout, std::stop_token stop = {}) {
      std::unique_lock lock(state_->mutex);
      const bool done = state_->changed.wait_for(lock, stop, timeout, [&] { return state_->closed; });
      if (state_->value) return std::move(*state_->value);
      if (done) return std::unexpected(ReceiveError::kClosed);
      return std::unexpected(stop.stop_requested() ? ReceiveError::kCancelled : ReceiveError::kTimedOut);
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace kestrum
