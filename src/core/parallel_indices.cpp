#include "core/parallel_indices.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "core/cpus.h"

namespace kestrum {

std::size_t run_indices_in_parallel(std::size_t count, const std::function<bool(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{count};
  std::exception_ptr thrown;
  std::atomic<bool> has_thrown{false};
  auto run = [&] {
    try {
      for (std::size_t index = next++; index < count; index = next++) {
        if (index > first_failure.load()) break;
        if (!work(index)) {
          std::size_t known = first_failure.load();
          while (index < known && !first_failure.compare_exchange_weak(known, index)) {
          }
        }
      }
    } catch (...) {
      // Kept for the caller's thread, where the caller expects it.
      if (!has_thrown.exchange(true)) thrown = std::current_exception();
      first_failure = 0;
    }
  };
  std::vector<std::jthread> helpers;
  const std::size_t threads = std::min(usable_cpu_count(), count);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer helpers only make the work slower
    }
  }
  run();
  helpers.clear();  // joins
  if (thrown) std::rethrow_exception(thrown);
  return first_failure.load();
}

}  // namespace kestrum
