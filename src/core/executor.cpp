#include "core/executor.h"

#include <pthread.h>

#include <algorithm>

namespace kestrum {

namespace {

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads, std::string name, ThreadStarter starter)
    : max_threads_(std::max<std::size_t>(max_threads, 1)),
      name_(std::move(name)),
      starter_(starter ? std::move(starter) : ThreadStarter(start_thread)) {
  // Room for every worker from the start: a started thread is never lost to a failed append.
  workers_.reserve(max_threads_);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // post() starts no worker once stopping_ is set, so workers_ no longer changes.
  for (auto& worker : workers_) worker.join();
}

Result<void> ThreadPool::post(std::move_only_function<void()> job) {
  std::move_only_function<void()> refused;  // destroyed outside the lock: it may post again
  std::optional<std::string> reason;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Every queued job beyond the idle workers needs a worker of its own, while the bound
    // allows; past it, the job waits for the first worker that comes free. While stopping,
    // the remaining workers drain the queue before they end.
    if (queue_.size() > idle_ && workers_.size() < max_threads_ && !stopping_) {
      std::string thread_name = name_ + "-" + std::to_string(workers_.size());
      try {
        workers_.push_back(starter_([this, thread_name = std::move(thread_name)] {
          // Linux keeps at most 15 bytes of a thread's name.
          pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
          work();
        }));
        return {};
      } catch (const std::exception& error) {
        // Nobody may be counting on a busy worker to free itself soon (a task can hold one
        // for a whole upload): the job is refused now rather than left waiting. No worker
        // took it meanwhile, as they all wait for the lock held here.
        refused = std::move(queue_.back());
        queue_.pop_back();
        reason = error.what();
      }
    }
  }
  if (reason) {
    refused = nullptr;
    return fail(background_task_error("no thread could be started for the job: " + *reason));
  }
  ready_.notify_one();
  return {};
}

void ThreadPool::work() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

Executor::Executor(std::size_t task_threads, std::size_t blocking_threads, ThreadStarter starter)
    : blocking_(blocking_threads, "kestrum-io", starter), tasks_(task_threads, "kestrum-task", std::move(starter)) {}

bool wait_for_cancellation(const CancellationToken& token, std::chrono::milliseconds timeout) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return wake.wait_for(lock, token, timeout, [] { return false; }) || token.stop_requested();
}

}  // namespace kestrum
