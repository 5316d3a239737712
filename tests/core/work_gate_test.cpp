#include "core/work_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace kestrum {
namespace {

using namespace std::chrono_literals;

TEST(WorkGateTest, ClosingStopsTheWorkAndWaitsForItsCleanUp) {
  WorkGate gate;
  std::atomic<bool> cleaned_up = false;
  std::promise<void> entered;
  auto work = std::async(std::launch::async, [&] {
    auto pass = gate.enter();
    if (!pass) return false;
    entered.set_value();
    const bool stopped = wait_for_cancellation(pass->closing(), 60s);
    cleaned_up = true;  // the clean-up runs before the pass is given back
    return stopped;
  });
  entered.get_future().wait();
  EXPECT_TRUE(gate.close_and_wait(20s));
  EXPECT_TRUE(cleaned_up);
  EXPECT_TRUE(work.get());
  // Closed for good: new work is refused, and closing again finds nothing to wait for.
  EXPECT_FALSE(gate.enter());
  EXPECT_TRUE(gate.close_and_wait(0ms));
}

TEST(WorkGateTest, TheWaitIsBoundedWhenWorkDoesNotEnd) {
  WorkGate gate;
  std::optional<WorkGate::Pass> stuck = gate.enter();
  ASSERT_TRUE(stuck);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.close_and_wait(100ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 10s);
  EXPECT_TRUE(stuck->closing().stop_requested());
  stuck.reset();
  EXPECT_TRUE(gate.close_and_wait(0ms));
}

TEST(WorkGateTest, AnOpenGateLetsWorkInAndOut) {
  WorkGate gate;
  {
    auto first = gate.enter();
    auto second = gate.enter();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->closing().stop_requested());
    WorkGate::Pass moved(std::move(*second));  // a moved-from pass gives nothing back
  }
  EXPECT_TRUE(gate.close_and_wait(0ms));
}

}  // namespace
}  // namespace kestrum
