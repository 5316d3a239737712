#include <gtest/gtest.h>

#include <cerrno>

#include "core/error_catalogue.h"
#include "files/drafts_cleanup.h"
#include "files_fixtures.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::TempDir;

class DraftsCleanupTest : public ::testing::Test {
 protected:
  void age(const fs::path& path, seconds how_old) { testing::set_modified_time(path, clock_.now() - how_old); }

  TempDir dir_;
  fs::path drafts_ = dir_ / "cache/kestrum/drafts";
  testing::FakeClock clock_;
};

TEST_F(DraftsCleanupTest, CreatesAMissingFolderPrivately) {
  auto store = new_draft_store(drafts_, clock_);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->drafts_dir, drafts_);
  EXPECT_TRUE(store->drafts.empty());
  EXPECT_TRUE(fs::is_directory(drafts_));
  EXPECT_EQ(testing::file_mode(drafts_), 0700u);
  EXPECT_EQ(testing::file_mode(dir_ / "cache/kestrum"), 0700u);
}

TEST_F(DraftsCleanupTest, RemovesTopLevelEntriesOlderThanADay) {
  dir_.write("cache/kestrum/drafts/old/inner/copy.txt", "secret");
  dir_.write("cache/kestrum/drafts/young/old-inside.txt", "kept");
  dir_.write("cache/kestrum/drafts/old-file.txt", "x");
  dir_.write("cache/kestrum/drafts/fresh-file.txt", "x");
  age(drafts_ / "young/old-inside.txt", seconds(400'000));
  age(drafts_ / "old", seconds(86'401));
  age(drafts_ / "young", seconds(86'399));
  age(drafts_ / "old-file.txt", seconds(86'401));
  age(drafts_ / "fresh-file.txt", seconds(86'400));  // exactly at the cut-off: kept

  ASSERT_TRUE(new_draft_store(drafts_, clock_).has_value());
  EXPECT_FALSE(fs::exists(drafts_ / "old"));
  EXPECT_FALSE(fs::exists(drafts_ / "old-file.txt"));
  EXPECT_TRUE(fs::exists(drafts_ / "young/old-inside.txt"));
  EXPECT_TRUE(fs::exists(drafts_ / "fresh-file.txt"));
}

TEST_F(DraftsCleanupTest, LinksAreRemovedWithoutTouchingTheirTargets) {
  auto target_file = dir_.write("user/keep.txt", "mine");
  fs::create_directories(drafts_);
  fs::create_symlink(target_file, drafts_ / "old-link");
  fs::create_directory_symlink(dir_ / "user", drafts_ / "old-folder-link");
  fs::create_symlink(dir_ / "user", drafts_ / "young-link");
  // An old folder holding a link to the user's folder: the link goes, the folder it names stays.
  fs::create_directories(drafts_ / "old-folder");
  fs::create_directory_symlink(dir_ / "user", drafts_ / "old-folder/inner-link");
  // The link itself is old; its target is young, and the age must be the link's own.
  age(dir_ / "user/keep.txt", seconds(0));
  age(dir_ / "user", seconds(0));
  age(drafts_ / "old-link", seconds(90'000));
  age(drafts_ / "old-folder-link", seconds(90'000));
  age(drafts_ / "old-folder", seconds(90'000));
  age(drafts_ / "young-link", seconds(10));

  ASSERT_TRUE(new_draft_store(drafts_, clock_).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(drafts_ / "old-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(drafts_ / "old-folder-link")));
  EXPECT_FALSE(fs::exists(drafts_ / "old-folder"));
  EXPECT_TRUE(fs::is_symlink(drafts_ / "young-link"));
  EXPECT_EQ(testing::read_file(target_file), "mine");
}

TEST_F(DraftsCleanupTest, CutOffIsADayBeforeNowAtAnyDate) {
  using std::chrono::sys_seconds;
  using TimePoint = std::chrono::system_clock::time_point;
  const sys_seconds epoch{};
  const sys_seconds year_2300{std::chrono::sys_days{std::chrono::year{2300} / 1 / 1}.time_since_epoch()};
  struct Case {
    std::string_view name;
    TimePoint now;
    sys_seconds modified;
    bool kept;
  };
  for (const auto& c : std::initializer_list<Case>{
           // A date past the clock's nanosecond range is young, not wrapped around into old.
           {"far-future", clock_.now(), year_2300, true},
           {"epoch-near-start", TimePoint(seconds(100)), epoch, true},
           // A day before now is before the epoch here, and still representable.
           {"before-epoch", TimePoint(seconds(100)), epoch - seconds(1'000), true},
           // A day before now cannot be represented: the cut-off is the epoch.
           {"earliest-clock-old", TimePoint::min() + std::chrono::hours(1), epoch - seconds(1), false},
           {"earliest-clock-epoch", TimePoint::min() + std::chrono::hours(1), epoch, true},
       }) {
    fs::path entry = dir_.write("cache/kestrum/drafts/" + std::string(c.name), "x");
    testing::set_modified_time(entry, c.modified);
    clock_.set(c.now);
    ASSERT_TRUE(new_draft_store(drafts_, clock_).has_value()) << c.name;
    EXPECT_EQ(fs::exists(entry), c.kept) << c.name;
    fs::remove(entry);
  }
}

TEST_F(DraftsCleanupTest, FailuresAreIoErrors) {
  // The folder's place is taken by a file.
  dir_.write("cache/kestrum/drafts", "not a folder");
  auto store = new_draft_store(drafts_, clock_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().code(), errors::kIoError);

  // An old entry that cannot be removed ends start-up, whether a file inside it or the
  // folder itself refuses; the rest of it stays as it was.
  fs::path other = dir_ / "other";
  for (const std::string refusing : {"locked/a.txt", "locked/empty"}) {
    dir_.write("other/locked/a.txt", "x");
    fs::create_directories(other / "locked/empty");
    age(other / "locked", seconds(90'000));
    testing::FaultyFileSystem files;
    files.add({.call = testing::FaultyFileSystem::Call::kRemove, .path_part = refusing, .error_number = EPERM});
    auto locked = new_draft_store(other, clock_);
    ASSERT_FALSE(locked.has_value()) << refusing;
    EXPECT_EQ(locked.error().code(), errors::kIoError) << refusing;
    EXPECT_TRUE(fs::exists(other / refusing)) << refusing;
  }
}

}  // namespace
}  // namespace kestrum
