// Work on many independent items whose results are used in order, spread over the CPUs
// this process may use.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrum {

// Calls `work(i)` for the indices 0..count-1 on up to usable_cpu_count() threads, the
// caller's among them, each index once, handed out in increasing order. `work` answers
// false for an index whose failure ends the whole: no index after the earliest such one is
// started (those already running finish). Returns that earliest index, or `count`. What
// `work` throws is thrown again on the caller's thread once every thread has stopped. When
// no helper thread can start, the caller's thread does everything.
std::size_t run_indices_in_parallel(std::size_t count, const std::function<bool(std::size_t)>& work);

// Writes a zero into each page of `bytes` bytes of memory just allocated, on the CPUs the
// process may use. The system supplies fresh memory a page at a time, on first touch, and
// that costs more than writing the page: a large block that one thread then fills is
// faulted in on every CPU first. The memory's bytes are left unspecified.
void touch_pages_in_parallel(void* memory, std::size_t bytes);

}  // namespace kestrum
