// One running instance per user: a lock on a file in the program's data folder, held for
// the whole life of the process. The session bus's name says which instance answers a
// second launch, but the name goes while the quitting process still finishes its uploads'
// clean-up and still uses the database; the lock goes only with the process itself.
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"

namespace kestrum {

class InstanceLock {
 public:
  // Opens `file` (made 0600 when missing; a link there is refused) and locks it. While
  // another process holds it, `on_wait` runs once and the call waits until that process
  // lets go or ends. IO_ERROR when the file cannot be opened or locked.
  static Result<InstanceLock> acquire(const std::filesystem::path& file, const std::function<void()>& on_wait = {});

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();  // lets go

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kestrum
