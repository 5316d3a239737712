/*
 * Runs run_indices_in_parallel over small ranges and counts the visits to each index in atomics,
 * since the work may run on several threads. One test checks the returned index against those
 * counts, the other that an exception leaves the call.
 */
#include "core/parallel_indices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace kestrum {
namespace {

// Every index runs once; with failures, the earliest failing index is the answer and every
// index before it has run, whichever thread met which failure first.
TEST(RunIndicesInParallel, EachIndexOnceAndTheEarliestFailureWins) {
  struct Case {
    std::size_t count;
    std::vector<std::size_t> failing;
    std::size_t answer;
  };
  const Case cases[] = {{0, {}, 0}, {1, {}, 1}, {1000, {}, 1000}, {1000, {0}, 0}, {1000, {999}, 999},
                        {1000, {700, 300, 301}, 300}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> runs(c.count);
    const std::size_t answer = run_indices_in_parallel(c.count, [&](std::size_t index) {
      ++runs[index];
      for (std::size_t failing : c.failing) {
        if (index == failing) return false;
      }
      return true;
    });
    EXPECT_EQ(answer, c.answer) << c.count;
    for (std::size_t i = 0; i < c.count; ++i) {
      // With failures at 300, 301 and 700 the answer is 300: indices 0 to 300 ran once, and later
      // ones may already have been started elsewhere, so zero or one run is accepted. Without a
      // failure the answer equals count and this branch covers every index.
      if (i <= answer) {
        EXPECT_EQ(runs[i].load(), 1) << i;
      } else {
        EXPECT_LE(runs[i].load(), 1) << i;
      }
    }
  }
}

TEST(RunIndicesInParallel, WhatTheWorkThrowsReachesTheCaller) {
  std::atomic<int> finished{0};
  EXPECT_THROW(run_indices_in_parallel(200,
                                       [&](std::size_t index) {
                                         if (index == 57) throw std::runtime_error("no");
                                         ++finished;
                                         return true;
                                       }),
               std::runtime_error);
  // Index 57 throws before the increment, so at most 199 can be counted.
  EXPECT_LT(finished.load(), 200);
}

}  // namespace
}  // namespace kestrum
