/*
 * Threads draw indices from one shared atomic counter, so a slow item holds up only its own
 * thread. A second atomic holds the earliest failure, checked before each item starts. Page
 * touching runs on the same loop, one block of pages per index.
 */
#include "core/parallel_indices.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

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
          // Keeps the minimum: with 7 recorded, a failure at 5 replaces it and one at 9 does not;
          // a failed exchange reloads `known`.
          std::size_t known = first_failure.load();
          while (index < known && !first_failure.compare_exchange_weak(known, index)) {
          }
        }
      }
    } catch (...) {
      // Kept for the caller's thread, where the caller expects it.
      if (!has_thrown.exchange(true)) thrown = std::current_exception();
      // Index 0 is already drawn, so the others stop at their next check.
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
  // Must precede reading `thrown`, which helpers may still write.
  helpers.clear();  // joins
  if (thrown) std::rethrow_exception(thrown);
  return first_failure.load();
}

void touch_pages_in_parallel(void* memory, std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPagesPerPart = 256;
  const std::size_t part_bytes = page * kPagesPerPart;
  // Volatile keeps the compiler from dropping the stores.
  auto* const first = static_cast<volatile char*>(memory);
  // Rounds up: with 4096-byte pages, 1 MiB plus one byte makes two parts.
  run_indices_in_parallel((bytes + part_bytes - 1) / part_bytes, [&](std::size_t part) {
    const std::size_t end = std::min(bytes, (part + 1) * part_bytes);
    for (std::size_t offset = part * part_bytes; offset < end; offset += page) first[offset] = 0;
    return true;
  });
}

}  // namespace kestrum
