/*
 * Reads another thread's current system call from /proc about once a millisecond until it is one
 * of the wanted calls, the caller's predicate answers true, or time runs out.
 */
#include "support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace kestrum::testing {

pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool wait_until_in_syscall(pid_t tid, std::span<const long> syscalls, std::chrono::milliseconds timeout,
                           const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  while (std::chrono::steady_clock::now() < deadline) {
    if (done && done()) return true;
    std::ifstream in(file);
    long number = -1;
    // The first field is a number while the thread is blocked. For a running thread it is a word,
    // so the extraction fails and the sample counts as no match.
    if (in >> number && std::ranges::find(syscalls, number) != syscalls.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // sampling the state, not waiting out time
  }
  return false;
}

std::span<const long> poll_syscalls() {
#ifdef SYS_poll
  // Static storage keeps the returned span valid after the call.
  static constexpr long kCalls[] = {SYS_poll, SYS_ppoll};
#else
  static constexpr long kCalls[] = {SYS_ppoll};
#endif
  return kCalls;
}

std::span<const long> lock_syscalls() {
  static constexpr long kCalls[] = {SYS_futex};
  return kCalls;
}

}  // namespace kestrum::testing
