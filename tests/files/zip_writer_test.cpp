#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "core/cpus.h"
#include "core/error_catalogue.h"
#include "files/entry_compressor.h"
#include "files/zip_writer.h"
#include "files_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::shell_quote;
using testing::TempDir;

// Distinct, mildly compressible content for entry `seed`.
std::string content(std::size_t size, int seed) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i * 7919 + static_cast<std::size_t>(seed)) + " of entry " + std::to_string(seed) +
            "\n";
  }
  text.resize(size);
  return text;
}

std::vector<std::string> listed_names(const fs::path& archive) {
  auto listing = run_command("zipinfo -1 " + shell_quote(archive));
  std::vector<std::string> names;
  std::istringstream in(listing.output);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

// Entries of one piece and of several are deflated ahead on threads: the archive must still
// hold every entry in order with the right bytes, also past the in-flight window.
TEST(ZipWriterTest, MixedEntriesKeepTheirOrderAndContent) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> expected;
  auto archive = dir / "out.zip";
  auto writer = ZipWriter::create(archive);
  ASSERT_TRUE(writer.has_value());
  auto add_file = [&](std::string name, std::string bytes) {
    auto path = dir.write("in/" + name, bytes);
    ASSERT_TRUE(writer->add_file(name, path).has_value()) << name;
    expected.emplace_back(std::move(name), std::move(bytes));
  };
  add_file("empty.txt", "");
  add_file("big-in-pieces.txt", content(3 * kDeflatePieceBytes + 1, 1));
  for (int i = 0; i < 12; ++i) add_file("window-" + std::to_string(i) + ".txt", content(7u << 20, 10 + i));
  for (int i = 0; i < 200; ++i) add_file("small/" + std::to_string(i) + ".txt", content(100 + i, 100 + i));
  std::string pasted = content(5000, 7);
  ASSERT_TRUE(writer->add_bytes("pasted.txt", pasted).has_value());
  expected.emplace_back("pasted.txt", pasted);
  std::string pasted_big = content(3 * kDeflatePieceBytes + 1, 8);
  ASSERT_TRUE(writer->add_bytes("pasted-big.txt", pasted_big).has_value());
  expected.emplace_back("pasted-big.txt", pasted_big);
  ASSERT_TRUE(writer->finish().has_value());

  auto test = run_command("unzip -tq " + shell_quote(archive));
  EXPECT_EQ(test.status, 0) << test.output;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : expected) names.push_back(name);
  EXPECT_EQ(listed_names(archive), names);
  // Entries of one piece and of several carry the same metadata: mode 600, deflated at the
  // normal level, dated 1980-01-01 00:00, no extra field, no ZIP64.
  auto listing = run_command("zipinfo -l " + shell_quote(archive));
  std::istringstream lines(listing.output);
  std::size_t entries = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("-") && !line.starts_with("?")) continue;
    ++entries;
    EXPECT_THAT(line, ::testing::ContainsRegex("^-rw------- +[0-9.]+ unx +[0-9]+ [tb]- +[0-9]+ defN 80-Jan-01 00:00 "));
  }
  EXPECT_EQ(entries, expected.size());
  EXPECT_EQ(run_command("zipinfo -v " + shell_quote(archive)).output.find("64-bit"), std::string::npos);
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{13}, std::size_t{100},
                        expected.size() - 2, expected.size() - 1}) {
    auto extracted = run_command("unzip -p " + shell_quote(archive) + " " + shell_quote(expected[i].first));
    EXPECT_EQ(extracted.output, expected[i].second) << expected[i].first;
  }
}

TEST(ZipWriterTest, FilesChangedBeforeFinishFailInsteadOfBeingMisread) {
  TempDir dir;
  struct Case {
    std::string name;
    std::size_t size;
    std::function<void(const fs::path&)> change;
    std::string_view code;
  };
  auto remove = [](const fs::path& path) { fs::remove(path); };
  auto to_link = [&](const fs::path& path) {
    fs::remove(path);
    fs::create_symlink(dir.write("target-" + path.filename().string(), "x"), path);
  };
  std::vector<Case> cases;
  cases.push_back({"small-removed", 10, remove, errors::kIoError});
  cases.push_back({"large-removed", 3 * kDeflatePieceBytes + 10, remove, errors::kIoError});
  cases.push_back({"small-link", 10, to_link, errors::kLinkRejected});
  cases.push_back({"large-link", 3 * kDeflatePieceBytes + 10, to_link, errors::kLinkRejected});
  for (const auto& c : cases) {
    auto first = dir.write(c.name + "/first.txt", "kept");
    auto changed = dir.write(c.name + "/changed.txt", std::string(c.size, 'z'));
    auto writer = ZipWriter::create(dir / (c.name + ".zip"));
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->add_file("first.txt", first).has_value());
    ASSERT_TRUE(writer->add_file("changed.txt", changed).has_value());
    c.change(changed);
    auto finished = writer->finish();
    ASSERT_FALSE(finished.has_value()) << c.name;
    EXPECT_EQ(finished.error().code(), c.code) << c.name;
  }
}

// One rule for every size: a file that grew after it was added is packed as it is when
// the archive is written, whether it is one piece or several.
TEST(ZipWriterTest, FilesThatGrewBeforeFinishArePackedWhole) {
  TempDir dir;
  for (std::size_t size : {std::size_t{10}, std::size_t{3 * kDeflatePieceBytes + 10}}) {
    const std::string tag = std::to_string(size);
    auto path = dir.write("grown-" + tag + ".txt", content(size, 3));
    auto writer = ZipWriter::create(dir / ("grown-" + tag + ".zip"));
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->add_file("grown.txt", path).has_value());
    const std::string grown = content(size + 3 * kDeflatePieceBytes, 4);
    dir.write("grown-" + tag + ".txt", grown);
    auto finished = writer->finish();
    ASSERT_TRUE(finished.has_value()) << tag << " " << finished.error().debug_string();
    auto extracted = run_command("unzip -p " + shell_quote(dir / ("grown-" + tag + ".zip")) + " grown.txt");
    EXPECT_EQ(extracted.output.size(), grown.size()) << tag;
    EXPECT_TRUE(extracted.output == grown) << tag;
  }
}

// A file cut while it is packed, in the worst order: a piece past the cut was read whole
// before the cut, the piece at the cut after it. Joined, those pieces would make an entry
// whose CRC matches what was packed, a file that never existed that every unzip accepts;
// the archive must fail instead, naming the file.
TEST(ZipWriterTest, AFileCutWhileItIsPackedFailsTheArchive) {
  TempDir dir;
  constexpr std::size_t kPieces = 8;
  const std::string original = content(kPieces * kDeflatePieceBytes, 21);
  const auto path = dir.write("in/growing.log", original);
  const auto archive = dir / "out.zip";
  // Piece 3 is cut in half, after piece 4 was read (when there are threads to read it).
  const bool parallel = usable_cpu_count() > 1;
  const auto cut = static_cast<off_t>(3 * kDeflatePieceBytes);
  testing::FileChangedWhileRead change(
      path, cut, [&] { fs::resize_file(path, static_cast<std::uintmax_t>(cut) + kDeflatePieceBytes / 2); },
      parallel ? std::optional<off_t>(cut + static_cast<off_t>(kDeflatePieceBytes)) : std::nullopt);
  auto writer = ZipWriter::create(archive);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->add_bytes("before.txt", "kept").has_value());
  ASSERT_TRUE(writer->add_file("growing.log", path).has_value());
  auto finished = writer->finish();
  EXPECT_TRUE(change.changed());
  EXPECT_EQ(change.ordered(), parallel);
  if (finished.has_value()) {
    const auto test = run_command("unzip -tq " + shell_quote(archive));
    const auto extracted = run_command("unzip -p " + shell_quote(archive) + " growing.log");
    FAIL() << "the archive was finished; unzip -t says " << test.status << " (" << test.output << ") and its entry holds "
           << extracted.output.size() << " bytes of the " << original.size() << " opened, "
           << (original.starts_with(extracted.output) ? "a prefix" : "not a prefix") << " of the file";
  }
  EXPECT_EQ(finished.error().code(), errors::kIoError);
  EXPECT_NE(finished.error().internal_cause().value_or("").find(path.string()), std::string::npos)
      << finished.error().debug_string();
}

// The disk refusing the archive is a file-system failure, whichever way the entry is
// written, and the archive was private from its creation.
TEST(ZipWriterTest, ArchiveWriteFailuresAreIoErrors) {
  TempDir dir;
  std::string noise(3 * kDeflatePieceBytes + 1, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  for (std::size_t size : {std::size_t{200'000}, noise.size()}) {
    const std::string name = "full-" + std::to_string(size) + ".zip";
    auto path = dir.write("noise-" + std::to_string(size) + ".bin", noise.substr(0, size));
    testing::FaultyFileSystem files;
    files.add({.call = testing::FaultyFileSystem::Call::kWrite,
               .path_part = name,
               .error_number = EFBIG,
               .after_bytes = 64 * 1024});
    auto writer = ZipWriter::create(dir / name);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->add_file("noise.bin", path).has_value());
    Result<void> finished = writer->finish();
    ASSERT_FALSE(finished.has_value()) << size;
    EXPECT_EQ(finished.error().code(), errors::kIoError) << size << " " << finished.error().debug_string();
    EXPECT_THAT(finished.error().internal_cause().value_or(""), ::testing::HasSubstr("too large")) << size;
    EXPECT_EQ(files.created(), (std::map<fs::path, mode_t>{{dir / name, 0600}})) << size;
  }
}

TEST(ZipWriterTest, DuplicateNamesAreArchiveErrors) {
  TempDir dir;
  auto path = dir.write("a.txt", "a");
  auto writer = ZipWriter::create(dir / "dup.zip");
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->add_file("a.txt", path).has_value());
  EXPECT_EQ(writer->add_bytes("a.txt", "again").error().code(), errors::kArchiveError);
  EXPECT_TRUE(writer->add_bytes("A.txt", "case differs").has_value());
  ASSERT_TRUE(writer->finish().has_value());
  EXPECT_EQ(listed_names(dir / "dup.zip"), (std::vector<std::string>{"a.txt", "A.txt"}));
}

}  // namespace
}  // namespace kestrum
