// How many threads can run at once for this process.
#pragma once

#include <cstddef>

namespace kestrum {

// The CPUs the process may run on (its affinity mask, as `taskset` sets it), at least 1;
// the machine's count when the mask cannot be read.
std::size_t available_cpus();

}  // namespace kestrum
