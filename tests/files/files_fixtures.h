// Small helpers the drafts tests share: special files, ages, and running zip tools.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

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

// Keeps a file from being removed while alive: its folder made read-only, or, for root,
// the file marked immutable. active() is false where neither is possible.
class Undeletable {
 public:
  explicit Undeletable(std::filesystem::path file);
  ~Undeletable();
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;
  bool active() const { return active_; }

 private:
  std::filesystem::path file_;
  bool immutable_ = false;
  bool active_ = false;
};

mode_t file_mode(const std::filesystem::path& path);

}  // namespace kestrum::testing
