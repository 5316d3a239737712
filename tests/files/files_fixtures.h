// Small helpers the drafts tests share: special files, ages, and running zip tools.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/file_system.h"

namespace kestrum::testing {

// The 8-byte PNG signature followed by an IHDR chunk: enough for any sniffer.
std::string png_bytes(std::size_t total_size = 64);

void make_fifo(const std::filesystem::path& path);

// Sets the entry's own modification time (a link's, not its target's).
void set_modified_time(const std::filesystem::path& path, std::chrono::system_clock::time_point when);
// Whole seconds reach times (such as the year 2300) that the nanosecond clock cannot hold.
void set_modified_time(const std::filesystem::path& path, std::chrono::sys_seconds when);

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};
CommandResult run_command(const std::string& command);
std::string shell_quote(const std::filesystem::path& path);

mode_t file_mode(const std::filesystem::path& path);

// Changes one file while the program reads it, at a chosen read, as an editor or a log
// writer might: `change` runs once, just before the first read of that file at
// `at_offset`. With `after_offset`, that read first waits (30 s at most) until a read at
// that later offset has returned, so that what lies beyond the change was read before it.
// In place while it lives.
class FileChangedWhileRead : public FileSystem {
 public:
  FileChangedWhileRead(const std::filesystem::path& path, off_t at_offset, std::function<void()> change,
                       std::optional<off_t> after_offset = std::nullopt);

  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;

  bool changed() const;
  // The later read was seen before the change (false when none was asked for).
  bool ordered() const;

 private:
  bool is_the_file(int fd);

  dev_t device_ = 0;
  ino_t inode_ = 0;
  const off_t at_offset_;
  const std::function<void()> change_;
  const std::optional<off_t> after_offset_;
  mutable std::mutex mutex_;
  std::condition_variable later_read_;
  bool changed_ = false;
  bool ordered_ = false;
  bool later_read_done_ = false;
  ScopedFileSystem in_place_{*this};
};

}  // namespace kestrum::testing
