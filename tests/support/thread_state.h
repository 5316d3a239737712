// Makes a race a test aims for certain: waits until another thread of this process sits
// blocked in a given system call (a lock, poll(2)), where only the event under test can
// move it on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <span>

namespace kestrum::testing {

// The calling thread's id, to hand to the waiting side.
pid_t current_thread_id();

// True once thread `tid` is inside one of `syscalls` (numbers as in <sys/syscall.h>) or
// `done` answers true; false at the time-out.
bool wait_until_in_syscall(pid_t tid, std::span<const long> syscalls, std::chrono::milliseconds timeout,
                           const std::function<bool()>& done = {});

// poll(2) or ppoll(2); futex(2) (a contended mutex or a condition variable).
std::span<const long> poll_syscalls();
std::span<const long> lock_syscalls();

}  // namespace kestrum::testing
