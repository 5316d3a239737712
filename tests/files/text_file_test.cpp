#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "files/draft.h"
#include "files/text_file.h"
#include "files_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;

TEST(ReadTextFileTest, ReadsUpToTheLimitExactly) {
  TempDir dir;
  auto exact = dir.write("exact.log", std::string(kTextReadLimit, 'a'));
  auto text = read_text_file(exact, kTextReadLimit);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), kTextReadLimit);

  auto over = dir.write("over.log", std::string(kTextReadLimit + 1, 'a'));
  auto refused = read_text_file(over, kTextReadLimit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError(errors::kTextLimit, std::string(errors::kTextLimitMessage))
                                 .with_context("limitBytes", std::uint64_t{10'485'760}));
}

// Such a file can hold more than its size says (here procfs, which reports 0 bytes): the
// read stops one byte past the limit instead of taking whatever comes.
TEST(ReadTextFileTest, AFileLongerThanItsSizeStopsAtTheLimit) {
  auto refused = read_text_file("/proc/self/maps", 16);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError(errors::kTextLimit, std::string(errors::kTextLimitMessage))
                                 .with_context("limitBytes", std::uint64_t{16}));
}

TEST(ReadTextFileTest, StrictUtf8WithTheByteOrderMarkKept) {
  TempDir dir;
  EXPECT_EQ(read_text_file(dir.write("bom.txt", "\xEF\xBB\xBFhi"), 100).value(), "\xEF\xBB\xBFhi");
  EXPECT_EQ(read_text_file(dir.write("empty.txt", ""), 100).value(), "");
  for (std::string_view bad : {"caf\xE9", "\xC0\xAF", "\xED\xA0\x80", "ok\xE2\x82"}) {
    auto text = read_text_file(dir.write("bad.txt", bad), 100);
    ASSERT_FALSE(text.has_value()) << bad;
    EXPECT_EQ(text.error(), AppError(errors::kNotUtf8, std::string(errors::kNotUtf8Message)));
  }
}

TEST(ReadTextFileTest, RefusesLinksFifosAndMissingFiles) {
  TempDir dir;
  auto target = dir.write("real.txt", "text");
  std::filesystem::create_symlink(target, dir / "link.txt");
  testing::make_fifo(dir / "pipe.txt");
  EXPECT_EQ(read_text_file(dir / "link.txt", 100).error().code(), errors::kLinkRejected);
  EXPECT_EQ(read_text_file(dir / "pipe.txt", 100).error().code(), errors::kIoError);
  EXPECT_EQ(read_text_file(dir / "missing.txt", 100).error().code(), errors::kIoError);
  EXPECT_EQ(read_text_file(dir.path(), 100).error().code(), errors::kIoError);
}

TEST(WriteNewFileTest, WritesAPrivateNewFileAndNeverReplacesOne) {
  TempDir dir;
  auto path = dir / "out.txt";
  ASSERT_TRUE(write_new_file(path, "first").has_value());
  EXPECT_EQ(testing::read_file(path), "first");
  EXPECT_EQ(testing::file_mode(path), 0600u);

  auto again = write_new_file(path, "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), errors::kIoError);
  EXPECT_EQ(testing::read_file(path), "first");

  // A link planted at the name is not written through.
  auto target = dir.write("target.txt", "keep");
  std::filesystem::create_symlink(target, dir / "planted.txt");
  EXPECT_FALSE(write_new_file(dir / "planted.txt", "x").has_value());
  EXPECT_EQ(testing::read_file(target), "keep");
}

}  // namespace
}  // namespace kestrum
