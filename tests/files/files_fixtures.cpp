/*
 * Makes the unusual inputs the file tests need, such as FIFOs, chosen timestamps and a file that
 * changes in the middle of a read, and runs shell commands for their output. The setup helpers
 * throw std::runtime_error when a system call fails, so a test stops instead of going on with a
 * wrong fixture, while run_command reports through its status. FileChangedWhileRead notes the
 * file's identity when built, and its pread compares each descriptor with it. One mutex guards the
 * flags that reading threads share.
 */
#include "files_fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace kestrum::testing {

std::string png_bytes(std::size_t total_size) {
  // The explicit length keeps the NUL bytes: 8 of signature, 4 of chunk length and 4 of "IHDR"
  // make 16.
  std::string bytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  // A total_size below 16 still yields the whole header.
  bytes.resize(std::max(total_size, bytes.size()), '\x5A');
  return bytes;
}

void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

namespace {

void set_times(const std::filesystem::path& path, timespec when) {
  // utimensat takes the access time first, then the modification time; both get the same value.
  timespec times[2] = {when, when};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed: " + path.string());
  }
}

}  // namespace

void set_modified_time(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  auto since_epoch = when.time_since_epoch();
  // Rounding down keeps tv_nsec from going negative before 1970: -0.25 s becomes -1 s plus
  // 750,000,000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  set_times(path, {.tv_sec = seconds.count(), .tv_nsec = nanoseconds.count()});
}

void set_modified_time(const std::filesystem::path& path, std::chrono::sys_seconds when) {
  set_times(path, {.tv_sec = when.time_since_epoch().count(), .tv_nsec = 0});
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  // A command ended by a signal has no exit status, so it reports -1, as does a pipe that could
  // not be opened.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

mode_t file_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat failed: " + path.string());
  // Drops the file type bits: 0100600 for a regular file gives 0600.
  return status.st_mode & 07777;
}

FileChangedWhileRead::FileChangedWhileRead(const std::filesystem::path& path, off_t at_offset,
                                           std::function<void()> change, std::optional<off_t> after_offset)
    : at_offset_(at_offset), change_(std::move(change)), after_offset_(after_offset) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat failed: " + path.string());
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

bool FileChangedWhileRead::is_the_file(int fd) {
  struct stat status {};
  // Device and inode together name the file whatever path it was opened by; a new file put at the
  // same path does not match.
  return ::fstat(fd, &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

ssize_t FileChangedWhileRead::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (!is_the_file(fd)) return FileSystem::pread(fd, buffer, size, offset);
  if (offset == at_offset_) {
    std::unique_lock lock(mutex_);
    if (!changed_) {
      if (after_offset_) {
        // Waiting releases the mutex, so the later read can set its flag. On a timeout ordered_ is
        // false and the change still runs.
        ordered_ = later_read_.wait_for(lock, std::chrono::seconds(30), [&] { return later_read_done_; });
      }
      // Runs with the mutex held, so it must not call changed() or ordered() on this object.
      change_();
      changed_ = true;
    }
  }
  const ssize_t got = FileSystem::pread(fd, buffer, size, offset);
  // Set only once the read has returned, so its bytes cannot come from after the change.
  if (after_offset_ && offset == *after_offset_) {
    {
      std::lock_guard lock(mutex_);
      later_read_done_ = true;
    }
    later_read_.notify_all();
  }
  return got;
}

bool FileChangedWhileRead::changed() const {
  std::lock_guard lock(mutex_);
  return changed_;
}

bool FileChangedWhileRead::ordered() const {
  std::lock_guard lock(mutex_);
  return ordered_;
}

}  // namespace kestrum::testing
