/*
 * Counts the CPUs in one fixed-size affinity mask, falling back to the hardware thread count,
 * where 0 means unknown and becomes 1.
 */
#include "core/available_cpus.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kestrum {

std::size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kestrum
