/*
 * Counts the CPUs in the affinity mask, doubling a heap-allocated mask from 1024 up to 1,048,576
 * CPUs until the kernel accepts its size.
 */
#include "core/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

namespace kestrum {

std::size_t usable_cpu_count() {
  // The mask grows until it holds every CPU the kernel knows of.
  for (int cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    const auto release = [](cpu_set_t* set) { CPU_FREE(set); };
    std::unique_ptr<cpu_set_t, decltype(release)> mask(CPU_ALLOC(cpus), release);
    if (mask == nullptr) break;
    CPU_ZERO_S(bytes, mask.get());
    if (sched_getaffinity(0, bytes, mask.get()) == 0) {
      return std::max(1, CPU_COUNT_S(bytes, mask.get()));
    }
    // EINVAL means the mask was too small, so a larger one may work; another error would just
    // repeat.
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kestrum
