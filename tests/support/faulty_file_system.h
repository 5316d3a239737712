// A stand-in for the process's file system that fails chosen calls on chosen paths and
// remembers which paths were opened. It is in place while it lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_system.h"

namespace kestrum::testing {

class FaultyFileSystem : public FileSystem {
 public:
  enum class Call { kOpen, kRead, kWrite, kFsync, kStat, kRemove };

  // Calls of `call` on a path containing `path_part` fail with `error_number`; writes
  // only once `after_bytes` were written to that file (the write that crosses the mark is
  // cut short at it, as under a file-size limit). `times` < 0: every matching call.
  struct Fault {
    Call call;
    std::string path_part;
    int error_number;
    std::uint64_t after_bytes = 0;
    int times = -1;
  };

  FaultyFileSystem();
  ~FaultyFileSystem() override;

  void add(Fault fault);
  std::vector<std::filesystem::path> opened() const;  // every path an open was tried on
  // The mode every file was created with (opens with O_CREAT), by path.
  std::map<std::filesystem::path, mode_t> created() const;
  int failures() const;  // calls made to fail so far

  int open(const std::filesystem::path& path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t write(int fd, const void* buffer, std::size_t size) override;
  int fsync(int fd) override;
  int fstat(int fd, struct stat* status) override;
  int stat(const std::filesystem::path& path, struct stat* status) override;
  int lstat(const std::filesystem::path& path, struct stat* status) override;
  int unlink(const std::filesystem::path& path) override;
  int rmdir(const std::filesystem::path& path) override;

 private:
  // The fault for this call, if one applies (its count taken), with the mutex held.
  Fault* matching(Call call, const std::string& path);
  std::string path_of(int fd) const;

  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::filesystem::path> opened_;
  std::map<std::filesystem::path, mode_t> created_;
  std::map<int, std::string> open_paths_;
  std::map<int, std::uint64_t> written_;
  int failures_ = 0;
  ScopedFileSystem in_place_{*this};
};

}  // namespace kestrum::testing
