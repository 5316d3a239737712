#include <gtest/gtest.h>

#include <string>

#include "draft_fixture.h"
#include "scanner/archive_scan.h"
#include "scanner/draft_scan.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

namespace kestrum {
namespace {

using testing::ZipMember;

const std::string kAws = "AKIAIOSFODNN7EXAMPLE";
constexpr std::size_t kMiB = 1024 * 1024;

// Plain text of exactly `size` bytes.
std::string text_of(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "hello world\n";
  text.resize(size);
  return text;
}

// A draft holding only the archive, scanned with archive scanning on.
ScanReport scan_archive_draft(const testing::TempDir& dir, const std::string& name) {
  PreparedDraft draft;
  draft.draft.id = "draft";
  draft.draft.entries.push_back(DraftEntry{name, std::nullopt, name, 1, "application/zip", false});
  draft.sources.push_back(FileSource{dir / name, name});
  auto report = scan_draft_content(draft, true);
  EXPECT_TRUE(report) << report.error().debug_string();
  return report.value_or(ScanReport{});
}

TEST(MemberNames, SafeOnlyInsideTheArchiveWithBothSeparators) {
  struct Case {
    std::string_view name;
    bool safe;
  };
  const Case cases[] = {{"a.txt", true},         {"dir/sub/a.txt", true},
                        {"a/../b.txt", true},    {"./a.txt", true},
                        {"dir\\a.txt", true},    {"../x", false},
                        {"..\\x", false},        {"a/../../x", false},
                        {"a\\..\\..\\x", false}, {"/etc/passwd", false},
                        {"\\root.txt", false},   {"C:x.txt", false},
                        {"c:\\x.txt", false},    {std::string_view("a\0b.txt", 7), false}};
  for (const Case& c : cases) EXPECT_EQ(is_safe_member_name(c.name), c.safe) << c.name;
}

// The ZIP reader shows a NUL in a name as a space; the name as stored decides.
TEST(InspectArchive, AMemberNameHoldingANulIsUnsafe) {
  testing::TempDir dir;
  testing::write_zip(dir / "nul.zip", {{"safe.txt", "a " + kAws}, {"evil.txt#.txt", "b " + kAws}});
  std::string bytes = testing::read_file(dir / "nul.zip");
  for (std::size_t at = bytes.find("evil.txt#"); at != std::string::npos; at = bytes.find("evil.txt#", at)) {
    bytes[at + 8] = '\0';
  }
  const auto path = dir.write("nul.zip", bytes);
  const auto scan = inspect_archive("draft", path, "pkg/nul.zip");
  ASSERT_TRUE(scan) << scan.error().debug_string();
  EXPECT_EQ(scan->scanned_files, 1U);
  EXPECT_EQ(scan->skipped_files, 1U);
  EXPECT_EQ(scan->limitations, std::vector<std::string>{"Unsafe archive path ignored: pkg/nul.zip"});
  ASSERT_EQ(scan->findings.size(), 1U);
  EXPECT_EQ(scan->findings[0].file_name, "pkg/nul.zip::safe.txt");
}

TEST(InspectArchive, MembersAreJudgedOneByOne) {
  testing::TempDir dir;
  testing::write_zip(dir / "bundle.zip", {{"docs/", "", ZipMember::Kind::kDirectory},
                                          {".env", "TOKEN=abcdefgh"},
                                          {"Makefile", "x"},
                                          {"image.png", "x"},
                                          {"../x.txt", kAws},
                                          {"a/../b.txt", "b " + kAws},
                                          {"win\\dir\\c.TXT", "c " + kAws},
                                          {"link.txt", "/etc/passwd", ZipMember::Kind::kSymlink},
                                          {"latin1.txt", "caf\xE9"}});
  const auto scan = inspect_archive("draft", dir / "bundle.zip", "pkg/bundle.zip");
  ASSERT_TRUE(scan) << scan.error().debug_string();
  EXPECT_EQ(scan->scanned_files, 2U);
  EXPECT_EQ(scan->skipped_files, 6U);  // .env, Makefile, image.png, ../x.txt, link.txt, latin1.txt
  EXPECT_EQ(scan->limitations, (std::vector<std::string>{"Unsafe archive path ignored: pkg/bundle.zip",
                                                         "Archive symlink ignored: pkg/bundle.zip::link.txt"}));
  ASSERT_EQ(scan->findings.size(), 2U);
  EXPECT_EQ(scan->findings[0].file_name, "pkg/bundle.zip::a/../b.txt");
  EXPECT_EQ(scan->findings[1].file_name, "pkg/bundle.zip::win/dir/c.TXT");
  EXPECT_FALSE(scan->findings[1].can_redact);
  EXPECT_EQ(scan->scanned_bytes, 2 * (2 + kAws.size()));
}

TEST(InspectArchive, TextBudgetIsSharedByTheWholeArchive) {
  testing::TempDir dir;
  testing::write_zip(dir / "budget.zip", {{"six.txt", text_of(6 * kMiB)},
                                          {"five.txt", text_of(5 * kMiB)},
                                          {"one.txt", text_of(1 * kMiB)},
                                          {"rest.txt", text_of(3 * kMiB)},
                                          {"after.txt", "x"},
                                          {"bin.dat", "x"}});
  const auto scan = inspect_archive("draft", dir / "budget.zip", "budget.zip");
  ASSERT_TRUE(scan) << scan.error().debug_string();
  // 6 + 1 + 3 MiB use the budget exactly; 5 MiB did not fit, and nothing fits after.
  EXPECT_EQ(scan->scanned_files, 3U);
  EXPECT_EQ(scan->scanned_bytes, 10 * kMiB);
  EXPECT_EQ(scan->skipped_files, 3U);
  EXPECT_EQ(scan->limitations, (std::vector<std::string>{"Archive text scan limit reached: budget.zip::five.txt",
                                                         "Archive text scan limit reached: budget.zip::after.txt"}));
}

TEST(InspectArchive, EntryLimitIsJudgedOnTheDirectoryAlone) {
  testing::TempDir dir;
  std::vector<ZipMember> members;
  for (int i = 0; i < 10'000; ++i) members.push_back({"f" + std::to_string(i) + ".bin", "x"});
  testing::write_zip(dir / "max.zip", members);
  members.push_back({"last.txt", kAws});
  testing::write_zip(dir / "over.zip", members);

  const auto at_limit = inspect_archive("draft", dir / "max.zip", "max.zip");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->skipped_files, 10'000U);
  EXPECT_TRUE(at_limit->limitations.empty());

  const auto over = inspect_archive("draft", dir / "over.zip", "over.zip");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->skipped_files, 10'001U);
  EXPECT_EQ(over->scanned_files, 0U);
  EXPECT_TRUE(over->findings.empty());
  EXPECT_EQ(over->limitations, std::vector<std::string>{"Archive entry limit reached: over.zip (10000 maximum)"});
}

TEST(InspectArchive, AnArchiveThatCannotBeReadEndsAsOneLimitationLine) {
  testing::TempDir dir;
  // An encrypted member stops the whole archive, findings of readable members included.
  testing::write_zip(dir / "locked.zip", {{"open.txt", kAws}, {"sealed.txt", kAws, ZipMember::Kind::kFile, true}});
  const auto locked = inspect_archive("draft", dir / "locked.zip", "locked.zip");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code(), "ARCHIVE_SCAN_FAILED");
  EXPECT_EQ(locked.error().message(), "The archive could not be inspected safely.");

  // A central directory whose records are damaged.
  testing::write_zip(dir / "corrupt.zip", {{"a.txt", kAws}});
  std::string bytes = testing::read_file(dir / "corrupt.zip");
  const std::size_t directory = bytes.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  bytes[directory + 2] = 'X';
  const auto corrupt_path = dir.write("corrupt.zip", bytes);
  const auto corrupt = inspect_archive("draft", corrupt_path, "corrupt.zip");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().code(), "ARCHIVE_SCAN_FAILED");

  dir.write("not-a.zip", "plain text");
  for (const std::string name : {"locked.zip", "corrupt.zip", "not-a.zip"}) {
    const ScanReport report = scan_archive_draft(dir, name);
    EXPECT_EQ(report.limitations, std::vector<std::string>{"Archive could not be safely inspected: " + name});
    EXPECT_EQ(report.skipped_files, 1U);
    EXPECT_EQ(report.scanned_files, 0U);
    EXPECT_TRUE(report.findings.empty());
  }
}

TEST(InspectArchive, AMemberThatInflatesPastItsRecordedSizeIsCappedWhileReading) {
  testing::TempDir dir;
  // Records 1 KiB, inflates to 1 GiB of zeros: reading stops at 10 MiB + 1 byte.
  testing::write_zip_bomb(dir / "bomb.zip", "zeros.txt", 1024, std::uint64_t{1} << 30);
  const auto scan = inspect_archive("draft", dir / "bomb.zip", "bomb.zip");
  ASSERT_TRUE(scan) << scan.error().debug_string();
  EXPECT_EQ(scan->scanned_files, 0U);
  EXPECT_EQ(scan->skipped_files, 1U);
  EXPECT_EQ(scan->limitations, std::vector<std::string>{"Archive text scan limit reached: bomb.zip::zeros.txt"});

  // Members that each understate their size cannot together make the scan inflate
  // without bound: 10,000 of them over one 20 MiB stream recorded as 10 bytes.
  testing::write_zip_bomb(dir / "many.zip", "zeros.txt", 10, std::uint64_t{20} << 20, 10'000);
  EXPECT_LT(std::filesystem::file_size(dir / "many.zip"), 1'000'000U);
  const auto many = inspect_archive("draft", dir / "many.zip", "many.zip");
  ASSERT_TRUE(many) << many.error().debug_string();
  EXPECT_EQ(many->scanned_files, 0U);
  EXPECT_EQ(many->skipped_files, 10'000U);
  ASSERT_EQ(many->limitations.size(), 10'000U);
  EXPECT_EQ(many->limitations.front(), "Archive text scan limit reached: many.zip::1-zeros.txt");
  EXPECT_EQ(many->limitations.back(), "Archive text scan limit reached: many.zip::10000-zeros.txt");

  // A short one is read to its end, where its checksum fails: the archive is refused.
  testing::write_zip_bomb(dir / "small.zip", "zeros.txt", 1024, 5000);
  const auto small = inspect_archive("draft", dir / "small.zip", "small.zip");
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().code(), "IO_ERROR");
}

}  // namespace
}  // namespace kestrum
