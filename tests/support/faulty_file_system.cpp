/*
 * Calls that can be made to fail look for a matching fault under the mutex; without one they go on
 * to the real FileSystem with the mutex released. A fault that applies sets errno and returns -1,
 * so the real call is not made. Descriptor calls carry no path, so open notes the path and a zero
 * byte count for each descriptor it gives out, and close drops both. Write uses that count to let
 * a file grow to a set size before it fails.
 */
#include "support/faulty_file_system.h"

#include <fcntl.h>

#include <cerrno>

namespace kestrum::testing {

FaultyFileSystem::FaultyFileSystem() = default;
FaultyFileSystem::~FaultyFileSystem() = default;

void FaultyFileSystem::add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

std::vector<std::filesystem::path> FaultyFileSystem::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::map<std::filesystem::path, mode_t> FaultyFileSystem::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

int FaultyFileSystem::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

// Gives the first fault, in the order added, that fits the call, has uses left and whose path_part
// occurs in the path. It takes no use itself; use() does that. The pointer leads into faults_,
// which add() may reallocate, so it holds only while the mutex is held.
FaultyFileSystem::Fault* FaultyFileSystem::matching(Call call, const std::string& path) {
  for (Fault& fault : faults_) {
    if (fault.call != call || fault.times == 0 || path.find(fault.path_part) == std::string::npos) continue;
    return &fault;
  }
  return nullptr;
}

// A descriptor not opened through this object gives an empty path, which only a fault with an
// empty path_part matches.
std::string FaultyFileSystem::path_of(int fd) const {
  auto found = open_paths_.find(fd);
  return found == open_paths_.end() ? std::string() : found->second;
}

namespace {

// Takes one use of `fault` and sets errno; answers -1 for the caller to return.
int use(FaultyFileSystem::Fault& fault, int& failures) {
  // A negative count is left alone and never runs out; a count of 2 goes to 1, then 0, after which
  // matching() passes the fault over.
  if (fault.times > 0) --fault.times;
  ++failures;
  errno = fault.error_number;
  return -1;
}

}  // namespace

int FaultyFileSystem::open(const std::filesystem::path& path, int flags, mode_t mode) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the fault check, so attempts that are made to fail are listed too.
    opened_.push_back(path);
    if ((flags & O_CREAT) != 0) created_[path] = mode;
    if (Fault* fault = matching(Call::kOpen, path.string())) return use(*fault, failures_);
  }
  const int fd = FileSystem::open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard lock(mutex_);
    open_paths_[fd] = path.string();
    // Counts bytes written through this descriptor, not the file's size, so a file reopened for
    // appending starts at 0 again.
    written_[fd] = 0;
  }
  return fd;
}

int FaultyFileSystem::close(int fd) {
  {
    std::lock_guard lock(mutex_);
    // Forgotten before the real close: once that is done, another thread's open may get the same
    // number, and a later erase would drop its new entry.
    open_paths_.erase(fd);
    written_.erase(fd);
  }
  return FileSystem::close(fd);
}

ssize_t FaultyFileSystem::read(int fd, void* buffer, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kRead, path_of(fd))) return use(*fault, failures_);
  }
  return FileSystem::read(fd, buffer, size);
}

ssize_t FaultyFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kRead, path_of(fd))) return use(*fault, failures_);
  }
  return FileSystem::pread(fd, buffer, size, offset);
}

ssize_t FaultyFileSystem::write(int fd, const void* buffer, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kWrite, path_of(fd))) {
      const std::uint64_t written = written_[fd];
      // With after_bytes 100 and 60 bytes written, a 64-byte write is cut to 40 without taking a
      // use; the next one finds 100 >= 100 and fails. With the default of 0 the first write fails.
      if (written >= fault->after_bytes) return use(*fault, failures_);
      size = static_cast<std::size_t>(std::min<std::uint64_t>(size, fault->after_bytes - written));
    }
  }
  const ssize_t done = FileSystem::write(fd, buffer, size);
  if (done > 0) {
    std::lock_guard lock(mutex_);
    // Adds what the system took, which may be less than was asked for.
    written_[fd] += static_cast<std::uint64_t>(done);
  }
  return done;
}

int FaultyFileSystem::fsync(int fd) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kFsync, path_of(fd))) return use(*fault, failures_);
  }
  return FileSystem::fsync(fd);
}

int FaultyFileSystem::fstat(int fd, struct stat* status) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kStat, path_of(fd))) return use(*fault, failures_);
  }
  return FileSystem::fstat(fd, status);
}

int FaultyFileSystem::stat(const std::filesystem::path& path, struct stat* status) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kStat, path.string())) return use(*fault, failures_);
  }
  return FileSystem::stat(path, status);
}

int FaultyFileSystem::lstat(const std::filesystem::path& path, struct stat* status) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kStat, path.string())) return use(*fault, failures_);
  }
  return FileSystem::lstat(path, status);
}

int FaultyFileSystem::unlink(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kRemove, path.string())) return use(*fault, failures_);
  }
  return FileSystem::unlink(path);
}

int FaultyFileSystem::rmdir(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (Fault* fault = matching(Call::kRemove, path.string())) return use(*fault, failures_);
  }
  return FileSystem::rmdir(path);
}

}  // namespace kestrum::testing
