#include "core/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace kestrum {
namespace {

// Under `taskset -c 0,1` worker pools must size for two CPUs, not the machine's count.
// The mask is set on a thread of our own, which then asks.
TEST(UsableCpuCount, FollowsTheAffinityMask) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  for (std::size_t wanted = 1; wanted <= std::min<std::size_t>(2, cpus.size()); ++wanted) {
    SCOPED_TRACE(wanted);
    std::size_t seen = 0;
    int rc = -1;
    std::thread([&] {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      for (std::size_t i = 0; i < wanted; ++i) CPU_SET(cpus[i], &mask);
      rc = sched_setaffinity(0, sizeof(mask), &mask);
      seen = usable_cpu_count();
    }).join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(seen, wanted);
  }
  EXPECT_EQ(usable_cpu_count(), cpus.size());
}

}  // namespace
}  // namespace kestrum
