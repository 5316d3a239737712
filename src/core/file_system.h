// The file calls the program makes on the user's files and on its own, behind one small
// interface: the process has one real instance, and tests put a stand-in in its place to
// make chosen calls fail (a full disk, a file-size limit, a refused open) or to see which
// calls were made. The helpers below it retry interrupted calls in one place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kestrum {

// Each call answers as the system call of the same name: -1 with errno set on failure.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(const std::filesystem::path& path, int flags, mode_t mode);
  virtual int openat(int folder, const char* name, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
  virtual ssize_t write(int fd, const void* buffer, std::size_t size);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int ftruncate(int fd, off_t length);
  virtual int fsync(int fd);
  virtual int fstat(int fd, struct stat* status);
  virtual int stat(const std::filesystem::path& path, struct stat* status);
  virtual int lstat(const std::filesystem::path& path, struct stat* status);
  virtual int unlink(const std::filesystem::path& path);
  virtual int rmdir(const std::filesystem::path& path);
};

// The one in use: the real file system unless a test has put a stand-in in place.
FileSystem& file_system();

// Puts `stand_in` in place for its lifetime (tests only; one at a time).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& stand_in);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// IO_ERROR with `what`, the path and errno's text as internal cause.
AppError io_error_from_errno(std::string_view what, const std::filesystem::path& path, int error_number);

// One read of at most `size` bytes (0 at the end of the file); an interrupted read is retried.
Result<std::size_t> read_some(int fd, char* into, std::size_t size, const std::filesystem::path& path);

// `size` bytes at `offset`, or fewer where the file ends; interrupted reads are retried.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size, const std::filesystem::path& path);

// Reads until `max_bytes` were read or the file ends. `size_hint`, the size the file is
// expected to have, only saves reads and copies.
Result<std::string> read_at_most(int fd, std::size_t max_bytes, const std::filesystem::path& path,
                                 std::size_t size_hint = 0);

// Writes every byte, repeating partial and interrupted writes; a write that accepts no
// bytes fails. A file-size limit fails the write (IO_ERROR) instead of ending the process.
Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// The metadata of `path` itself (a final link is not followed) or of what it names.
Result<struct stat> own_status(const std::filesystem::path& path);
Result<struct stat> followed_status(const std::filesystem::path& path);

}  // namespace kestrum
