/*
 * Writes files and folders below a temporary folder through the private-file functions, then reads
 * back modes and contents with the standard library. The tests cover creation, replacement of a
 * wider file or a symbolic link, and the error for a missing folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/private_folders.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// symlink_status looks at the path itself, not at a link's target. The mask keeps the nine rwx
// bits and drops set-ID and sticky bits.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

TEST(PrivateFiles, FoldersAre0700AndAFileIsReplacedBy0600) {
  TempDir dir;
  const fs::path folder = dir / "cache/com.ombrail.kestrum/tray";
  ASSERT_TRUE(create_private_folders(folder));
  EXPECT_EQ(mode_of(dir / "cache"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all);

  const fs::path file = folder / "icon.png";
  ASSERT_TRUE(write_private_file(file, "first"));
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
  // A file left readable by others (an earlier version's) is replaced, not kept as it was.
  fs::permissions(file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_private_file(file, "second"));
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PrivateFiles, ALinkInPlaceOfTheFileIsNeverFollowed) {
  TempDir dir;
  const fs::path elsewhere = dir.write("elsewhere.txt", "untouched");
  fs::create_directories(dir / "tray");
  const fs::path file = dir / "tray/icon.png";
  fs::create_symlink(elsewhere, file);
  ASSERT_TRUE(write_private_file(file, "icon"));
  // The link itself must be gone: writing through it would leave the link here and put the new
  // bytes in elsewhere.txt.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_file(file), "icon");
  EXPECT_EQ(read_file(elsewhere), "untouched");
}

TEST(PrivateFiles, AFailureNamesThePath) {
  TempDir dir;
  // The parent is left out on purpose: write_private_file does not create folders, so the open
  // fails and its system error text ends the cause.
  const fs::path file = dir / "missing-folder/icon.png";
  auto written = write_private_file(file, "icon");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), "IO_ERROR");
  EXPECT_EQ(written.error().internal_cause(), "open " + file.string() + ": No such file or directory");
}

}  // namespace
}  // namespace kestrum
