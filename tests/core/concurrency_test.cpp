#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/error_catalogue.h"
#include "core/executor.h"
#include "core/poisonable.h"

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

TEST(ExecutorTest, CancelledTokenWakesAWaiterAtOnce) {
  CancellationSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  // Would sleep an hour if cancellation did not wake it.
  EXPECT_TRUE(wait_for_cancellation(source.get_token(), std::chrono::hours(1)));
  canceller.join();
  EXPECT_FALSE(wait_for_cancellation(CancellationSource().get_token(), 1ms));
}

TEST(OneShotTest, DeliversTimesOutClosesAndCancels) {
  {
    auto [tx, rx] = OneShot<std::string>::make();
    std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("sent")); });
    EXPECT_EQ(rx.receive(std::chrono::hours(1)).value(), "sent");
    sender.join();
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    EXPECT_EQ(rx.receive(5ms).error(), ReceiveError::kTimedOut);
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.receive(std::chrono::hours(1)).error(), ReceiveError::kClosed);
  }
  {
    auto [tx, rx] = OneShot<int>::make();
    CancellationSource source;
    std::thread canceller([&] {
      std::this_thread::sleep_for(10ms);
      source.request_stop();
    });
    EXPECT_EQ(rx.receive(std::chrono::hours(1), source.get_token()).error(), ReceiveError::kCancelled);
    canceller.join();
  }
}

}  // namespace
}  // namespace kestrum
