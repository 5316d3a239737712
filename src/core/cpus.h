// How many CPUs this process may run on, for sizing worker pools.
#pragma once

#include <cstddef>

namespace kestrum {

// The CPUs in the process's affinity mask (taskset, cgroup cpusets), at least 1; the
// machine's count only when the mask cannot be read.
std::size_t usable_cpu_count();

}  // namespace kestrum
