#include "core/executor.h"

#include <pthread.h>

#include <algorithm>

namespace kestrum {

ThreadPool::ThreadPool(std::size_t max_threads, std::string name)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), name_(std::move(name)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // post() starts no worker once stopping_ is set, so workers_ no longer changes.
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Every queued job beyond the idle workers needs a worker of its own, while the bound
    // allows; past it, the job waits for the first worker that comes free. While stopping,
    // the remaining workers drain the queue before they end.
    if (queue_.size() > idle_ && workers_.size() < max_threads_ && !stopping_) {
      std::string thread_name = name_ + "-" + std::to_string(workers_.size());
      workers_.emplace_back([this, thread_name = std::move(thread_name)] {
        // Linux keeps at most 15 bytes of a thread's name.
        pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
        work();
      });
      return;
    }
  }
  ready_.notify_one();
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

Executor::Executor(std::size_t task_threads, std::size_t blocking_threads)
    : blocking_(blocking_threads, "kestrum-io"), tasks_(task_threads, "kestrum-task") {}

bool wait_for_cancellation(const CancellationToken& token, std::chrono::milliseconds timeout) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return wake.wait_for(lock, token, timeout, [] { return false; }) || token.stop_requested();
}

}  // namespace kestrum
