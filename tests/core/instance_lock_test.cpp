/*
 * Checks that a lock file keeps a second process out until its holder has ended, with forked
 * children playing the other process. One child takes the lock, reports over a pipe and stays
 * until a second pipe is closed; another tries the lock without blocking and answers through its
 * exit status. The waiting test needs the child to hold the lock before the acquiring thread
 * starts.
 */
#include "core/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>

#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr auto kBound = std::chrono::seconds(30);

// Another process holding the lock through InstanceLock until told to end; it never lets
// go by itself: only its end frees the lock, as when a quitting program exits.
class OtherInstance {
 public:
  explicit OtherInstance(const fs::path& file) {
    int held[2], end[2];
    if (::pipe(held) != 0 || ::pipe(end) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held[0]);
      ::close(end[1]);
      // Stays in scope until _exit, which runs no destructors, so the kernel frees the lock when
      // the process ends.
      auto lock = InstanceLock::acquire(file);
      const char state = lock ? 'y' : 'n';
      (void)!::write(held[1], &state, 1);
      char byte;
      (void)!::read(end[0], &byte, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(end[0]);
    end_ = end[1];
    char state = 'n';
    // If the child dies without answering, read returns 0 and `holding_` stays false; this needs
    // the parent's copy of the write end closed first.
    holding_ = ::read(held[0], &state, 1) == 1 && state == 'y';
    ::close(held[0]);
  }
  ~OtherInstance() { finish(); }
  bool holding() const { return pid_ > 0 && holding_; }
  void finish() {
    // Closing the pipe ends the child's read, and waitpid returns once the child is gone. The
    // resets to -1 let the destructor call this again without effect.
    if (end_ >= 0) ::close(end_);
    end_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
  bool holding_ = false;
};

// Whether another process could lock the file now (a child trying without waiting).
bool free_for_another_process(const fs::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opened anew in the child: flock belongs to the open file description, so an inherited
    // descriptor would share the parent's lock.
    const int fd = ::open(file.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, WaitsUntilTheProcessHoldingItHasEndedThenHoldsItAgainstOthers) {
  TempDir dir;
  const fs::path file = dir / "instance.lock";
  OtherInstance quitting(file);
  ASSERT_TRUE(quitting.holding());

  std::promise<void> waiting;
  auto acquired = std::async(std::launch::async, [&] {
    return InstanceLock::acquire(file, [&] { waiting.set_value(); });
  });
  ASSERT_EQ(waiting.get_future().wait_for(kBound), std::future_status::ready) << "the held lock was not waited for";
  EXPECT_EQ(acquired.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  quitting.finish();
  ASSERT_EQ(acquired.wait_for(kBound), std::future_status::ready);
  // Held in an optional so that reset() can release the lock mid-test.
  std::optional<Result<InstanceLock>> lock(acquired.get());
  ASSERT_TRUE(*lock) << lock->error().debug_string();
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_FALSE(free_for_another_process(file));
  lock.reset();
  EXPECT_TRUE(free_for_another_process(file));
}

TEST(InstanceLock, AFreeLockIsTakenWithoutWaiting) {
  TempDir dir;
  bool waited = false;
  auto lock = InstanceLock::acquire(dir / "instance.lock", [&] { waited = true; });
  ASSERT_TRUE(lock) << lock.error().debug_string();
  EXPECT_FALSE(waited);
}

TEST(InstanceLock, AFileThatCannotBeOpenedIsAnIoError) {
  TempDir dir;
  const fs::path elsewhere = dir.write("elsewhere", "untouched");
  fs::create_symlink(elsewhere, dir / "linked.lock");
  // The link's target exists, so the second case fails because of the link itself.
  for (const fs::path& file : {dir / "missing/instance.lock", dir / "linked.lock"}) {
    auto lock = InstanceLock::acquire(file);
    ASSERT_FALSE(lock) << file;
    EXPECT_EQ(lock.error().code(), "IO_ERROR") << file;
  }
  EXPECT_EQ(testing::read_file(elsewhere), "untouched");
}

}  // namespace
}  // namespace kestrum
