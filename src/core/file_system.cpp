#include "core/file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/error_catalogue.h"

namespace kestrum {
namespace {

// Built on first use, so even a caller running during static initialisation gets a constructed
// object.
FileSystem& real_file_system() {
  static FileSystem real;
  return real;
}

std::atomic<FileSystem*> current{nullptr};

// By default a write past the file-size limit ends the process with SIGXFSZ; ignored,
// the write fails with EFBIG and packing reports it. A handler someone set is kept.
void survive_file_size_limit() {
  // A signal's action belongs to the whole process, so one check serves all threads; call_once
  // makes concurrent first callers wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    if (::sigaction(SIGXFSZ, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
      action.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &action, nullptr);
    }
  });
}

}  // namespace

int FileSystem::open(const std::filesystem::path& path, int flags, mode_t mode) {
  // The mask leaves only the access mode: O_WRONLY | O_CREAT becomes O_WRONLY, which is not
  // O_RDONLY.
  if ((flags & O_ACCMODE) != O_RDONLY) survive_file_size_limit();
  return ::open(path.c_str(), flags, mode);
}
int FileSystem::openat(int folder, const char* name, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) != O_RDONLY) survive_file_size_limit();
  return ::openat(folder, name, flags, mode);
}
int FileSystem::close(int fd) { return ::close(fd); }
ssize_t FileSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t FileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
}
ssize_t FileSystem::write(int fd, const void* buffer, std::size_t size) {
  // The descriptor need not come from open() or openat() above, so the signal is dealt with here
  // too.
  survive_file_size_limit();
  return ::write(fd, buffer, size);
}
off_t FileSystem::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileSystem::ftruncate(int fd, off_t length) {
  // Extending a file past the limit raises the same signal as writing past it.
  survive_file_size_limit();
  return ::ftruncate(fd, length);
}
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int FileSystem::stat(const std::filesystem::path& path, struct stat* status) { return ::stat(path.c_str(), status); }
int FileSystem::lstat(const std::filesystem::path& path, struct stat* status) { return ::lstat(path.c_str(), status); }
int FileSystem::unlink(const std::filesystem::path& path) { return ::unlink(path.c_str()); }
int FileSystem::rmdir(const std::filesystem::path& path) { return ::rmdir(path.c_str()); }

FileSystem& file_system() {
  FileSystem* stand_in = current.load(std::memory_order_acquire);
  return stand_in != nullptr ? *stand_in : real_file_system();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& stand_in)
    : previous_(current.exchange(&stand_in, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current.store(previous_, std::memory_order_release); }

// The error number is a parameter because building the text may itself change errno.
AppError io_error_from_errno(std::string_view what, const std::filesystem::path& path, int error_number) {
  return io_error(std::string(what) + " " + path.string() + ": " + std::strerror(error_number));
}

Result<std::size_t> read_some(int fd, char* into, std::size_t size, const std::filesystem::path& path) {
  while (true) {
    const ssize_t got = file_system().read(fd, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(io_error_from_errno("read", path, errno));
  }
}

// pread leaves the descriptor's own position alone. Short reads are continued: if 4 of 10 bytes
// wanted at offset 100 arrive, the next call asks for 6 at 104.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size, const std::filesystem::path& path) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = file_system().pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(io_error_from_errno("read", path, errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

Result<std::string> read_at_most(int fd, std::size_t max_bytes, const std::filesystem::path& path,
                                 std::size_t size_hint) {
  std::string bytes;
  // A known size is read in one call and the end confirmed by a second; otherwise the
  // buffer grows by doubling.
  std::size_t chunk = size_hint > 0 && size_hint < max_bytes ? size_hint + 1 : std::size_t{1} << 16;
  std::size_t filled = 0;
  while (filled < max_bytes) {
    if (filled == bytes.size()) {
      // With a hint of 1000 and a larger limit, the first buffer has 1001 bytes: a 1000-byte file
      // leaves one spare, so the read that finds the end needs no growth.
      bytes.resize(filled + std::min(chunk, max_bytes - filled));
      if (chunk < (1u << 22)) chunk *= 2;
    }
    auto got = read_some(fd, bytes.data() + filled, bytes.size() - filled, path);
    if (!got) return fail(std::move(got).error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = file_system().write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno("write", path, errno));
    }
    // Trying again after zero bytes could loop forever, as the view would not get shorter.
    if (written == 0) return fail(io_error("write accepted no bytes: " + path.string()));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A link whose target is missing still has a status here, while followed_status() fails on it.
Result<struct stat> own_status(const std::filesystem::path& path) {
  struct stat status {};
  if (file_system().lstat(path, &status) != 0) return fail(io_error_from_errno("lstat", path, errno));
  return status;
}

Result<struct stat> followed_status(const std::filesystem::path& path) {
  struct stat status {};
  if (file_system().stat(path, &status) != 0) return fail(io_error_from_errno("stat", path, errno));
  return status;
}

}  // namespace kestrum
