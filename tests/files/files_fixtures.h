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

mode_t file_mode(const std::filesystem::path& path);

}  // namespace kestrum::testing
