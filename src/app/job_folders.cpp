/*
 * Keeps a locked set of folders until close() empties it.
 */
#include "app/job_folders.h"

#include <utility>

namespace kestrum {

bool JobFolders::add(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  folders_.insert(folder);
  return true;
}

void JobFolders::forget(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folders_.erase(folder);
}

void JobFolders::close(const std::function<void(const std::filesystem::path&)>& remove) {
  std::set<std::filesystem::path> left;
  {
    // Closing and emptying under one lock means a concurrent add() is either in `left` or refused.
    // Removal then runs unlocked, so slow disk work blocks no job.
    std::lock_guard lock(mutex_);
    closed_ = true;
    left = std::exchange(folders_, {});
  }
  for (const auto& folder : left) remove(folder);
}

}  // namespace kestrum
