#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/error_catalogue.h"
#include "core/executor.h"
#include "core/poisonable.h"
#include "support/refusing_thread_starter.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;

TEST(PoisonableTest, UnwindingHolderPoisonsEveryLaterLock) {
  Poisonable<int> value(1);
  try {
    auto guard = value.lock().value();
    *guard = 2;
    throw std::runtime_error("failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  for (int i = 0; i < 2; ++i) {
    auto again = value.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), errors::kStateLockError);
  }
  auto custom = value.lock([] { return AppError(errors::kStateLock, std::string(errors::kStateLockMessage)); });
  EXPECT_EQ(custom.error().code(), errors::kStateLock);
}

TEST(PoisonableTest, NormalReleaseAndGuardInsideCatchBlockDoNotPoison) {
  Poisonable<int> value(1);
  { *value.lock().value() += 1; }
  try {
    throw std::runtime_error("earlier failure");
  } catch (const std::runtime_error&) {
    // Taken while no exception is unwinding past it: releasing it must not poison.
    *value.lock().value() += 1;
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.lock().value(), 3);
}

TEST(PoisonableTest, PoisonedLockIsReleasedWhenTheErrorIsReturned) {
  Poisonable<int> value(0);
  try {
    auto guard = value.lock().value();
    throw 1;
  } catch (int) {
  }
  std::thread other([&] { EXPECT_FALSE(value.lock().has_value()); });
  other.join();  // would hang if the failing lock() kept the mutex
}

TEST(ExecutorTest, BlockingJobThatThrowsAnswersBackgroundTaskError) {
  Executor executor(2, 2);
  auto failed = executor.spawn_blocking([]() -> Result<int> { throw std::runtime_error("disk vanished"); });
  auto result = failed.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), errors::kBackgroundTaskError);
  EXPECT_EQ(result.error().message(), "A local background task failed.");
  EXPECT_EQ(result.error().internal_cause(), "disk vanished");
  EXPECT_EQ(executor.spawn_blocking([]() -> Result<int> { return 7; }).get().value(), 7);
  EXPECT_EQ(executor.spawn([] { return 5; }).get(), 5);
}

// A task that throws hands its exception to the future, and its worker keeps serving.
TEST(ExecutorTest, TaskThatThrowsReachesTheFutureAndTheWorkerSurvives) {
  Executor executor(1, 1);
  auto failed = executor.spawn([]() -> int { throw std::runtime_error("task failed"); });
  EXPECT_THROW(
      {
        try {
          failed.get();
        } catch (const std::runtime_error& ex) {
          EXPECT_STREQ(ex.what(), "task failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(executor.spawn([] { return 5; }).get(), 5);  // the one task thread is still there
}

// Destruction runs every queued job before the workers end, including blocking work that
// a task hands over while the executor is being destroyed.
TEST(ExecutorTest, DestructionDrainsTheQueues) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first holds the one worker until every job is queued.
    EXPECT_TRUE(pool.post([released] { released.wait(); }));
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(pool.post([&] { ++ran; }));
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 100);

  std::atomic<bool> handed_over{false};
  {
    auto executor = std::make_unique<Executor>(1, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Executor* raw = executor.get();
    (void)executor->spawn([raw, released, &handed_over] {
      released.wait();
      (void)raw->spawn_blocking([&handed_over]() -> Result<void> {
        handed_over = true;
        return {};
      });
    });
    release.set_value();
    executor.reset();
  }
  EXPECT_TRUE(handed_over.load());
}

// Threads of this process whose name starts with `prefix`. Counting by name keeps the
// threads of earlier tests out of the count.
std::size_t threads_named(std::string_view prefix) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
  }
  return count;
}

// A joined thread has finished running, but the kernel lists it under /proc/self/task
// until it has been reaped, a moment later: wait (bounded) for the count to settle.
std::size_t threads_named_once_settled(std::string_view prefix, std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::size_t count = threads_named(prefix);
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    count = threads_named(prefix);
  }
  return count;
}

std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Holds every job that calls hold() until release(); started() waits until `n` are held.
class Gate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return held_ >= n; });
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

// An idle program holds no pool threads; work starts them, never past the bound, and jobs
// beyond it wait their turn.
TEST(ExecutorTest, WorkersStartWhenWorkComesUpToTheBound) {
  // Earlier tests' executors are gone; let the kernel finish reaping their workers.
  ASSERT_EQ(threads_named_once_settled("kestrum-", 0), 0u);
  {
    Executor executor;
    EXPECT_EQ(threads_named("kestrum-"), 0u) << "the executor started threads with no work";
  }

  std::atomic<int> ran{0};
  Gate gate;
  {
    ThreadPool pool(3, "bounded");
    EXPECT_EQ(threads_named("bounded"), 0u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(pool.post([&] {
        gate.hold();
        ++ran;
      }));
    }
    ASSERT_TRUE(gate.started(3));
    EXPECT_EQ(threads_named("bounded"), 3u);
    EXPECT_EQ(gate.held(), 3);  // two jobs wait for a worker
    gate.release();
  }
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(threads_named_once_settled("bounded", 0), 0u);
}

TEST(ExecutorTest, WorkersCarryTheirPoolsName) {
  Executor executor(2, 2);
  EXPECT_EQ(executor.spawn([] { return this_thread_name(); }).get(), "kestrum-task-0");
  EXPECT_EQ(executor.spawn_blocking([]() -> Result<std::string> { return this_thread_name(); }).get().value(),
            "kestrum-io-0");

  // A second worker, started while the first is busy, has the next number; a long name is
  // cut to what the system keeps instead of being refused.
  Gate gate;
  std::promise<std::string> second;
  {
    ThreadPool pool(2, "kestrum-long-pool");
    EXPECT_TRUE(pool.post([&] { gate.hold(); }));
    ASSERT_TRUE(gate.started(1));
    EXPECT_TRUE(pool.post([&] { second.set_value(this_thread_name()); }));
    EXPECT_EQ(second.get_future().get(), "kestrum-long-po");
    gate.release();
  }
}

// A job that needs a thread the system will not start is refused at once, unrun and
// destroyed, whether or not other workers are busy: nothing is left queued to run later.
TEST(ExecutorTest, AJobNoThreadCanBeStartedForIsRefusedAndNotQueued) {
  testing::RefusingThreadStarter threads;
  std::atomic<int> ran{0};
  Gate gate;
  {
    ThreadPool pool(2, "refusing", threads.starter());
    for (const bool busy_worker : {false, true}) {
      SCOPED_TRACE(busy_worker ? "beside a busy worker" : "with no worker");
      if (busy_worker) {
        threads.refusing->store(false);
        ASSERT_TRUE(pool.post([&] { gate.hold(); }));
        ASSERT_TRUE(gate.started(1));
        threads.refusing->store(true);
      }
      auto owned = std::make_shared<int>(0);
      const std::weak_ptr<int> watch = owned;
      auto posted = pool.post([&ran, owned = std::move(owned)] { ++ran; });
      ASSERT_FALSE(posted);
      EXPECT_EQ(posted.error().code(), errors::kBackgroundTaskError);
      EXPECT_NE(posted.error().internal_cause().value_or("").find(std::strerror(EAGAIN)), std::string::npos)
          << posted.error().debug_string();
      EXPECT_TRUE(watch.expired()) << "the refused job is still held";
    }
    threads.refusing->store(false);
    std::promise<void> done;
    ASSERT_TRUE(pool.post([&] {
      ++ran;
      done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    gate.release();
  }  // the pool runs what is queued before it ends
  EXPECT_EQ(ran.load(), 1);

  // Through the executor: the future answers at once, a blocking job with BACKGROUND_TASK_ERROR.
  Executor executor(2, 2, threads.starter());
  threads.refusing->store(true);
  auto blocking = executor.spawn_blocking([]() -> Result<int> { return 7; });
  ASSERT_EQ(blocking.wait_for(0s), std::future_status::ready);
  auto answer = blocking.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), errors::kBackgroundTaskError);
  auto task = executor.spawn([] { return 5; });
  ASSERT_EQ(task.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(task.get(), std::runtime_error);
  threads.refusing->store(false);
  EXPECT_EQ(executor.spawn([] { return 5; }).get(), 5);
}

// Runs `wait` on a thread once with the token cancelled before, once while it waits, and
// requires it to end well before its own time-out (a lost wake-up shows as a failure).
template <class Wait>
void expect_woken_by_cancellation(Wait wait) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "cancelled before the wait" : "cancelled during the wait");
    CancellationSource source;
    if (before) source.request_stop();
    std::promise<void> started;
    auto waiting = started.get_future();
    auto finished = std::async(std::launch::async, [&] {
      started.set_value();
      return wait(source.get_token());
    });
    waiting.wait();
    source.request_stop();
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready) << "cancellation did not wake the waiter";
    EXPECT_TRUE(finished.get());
  }
}

TEST(ExecutorTest, CancellationWakesAWaiter) {
  expect_woken_by_cancellation([](CancellationToken token) { return wait_for_cancellation(token, 120s); });
  EXPECT_FALSE(wait_for_cancellation(CancellationSource().get_token(), 1ms));
}

TEST(OneShotTest, DeliversTimesOutClosesAndCancels) {
  {
    auto [tx, rx] = OneShot<std::string>::make();
    std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("sent")); });
    EXPECT_EQ(rx.receive(30s).value(), "sent");
    sender.join();
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    EXPECT_EQ(rx.receive(5ms).error(), ReceiveError::kTimedOut);
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.receive(30s).error(), ReceiveError::kClosed);
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    expect_woken_by_cancellation(
        [&rx](CancellationToken token) { return rx.receive(120s, token).error() == ReceiveError::kCancelled; });
  }
}

}  // namespace
}  // namespace kestrum
