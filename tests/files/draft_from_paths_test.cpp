/*
 * Builds real files, folders, links and FIFOs in a temporary directory, passes their paths as text
 * to draft_from_paths, and checks the draft or the error that comes back. An accepted selection
 * also lands in the DraftStore given to the call, while a refused one must leave that store as it
 * was. The order in which a folder is listed belongs to the file system, so tests either sort the
 * paths or work out the expected order by listing the same folder themselves. The limits on files,
 * bytes and preview text are tried at the last accepted value and just past it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/error_catalogue.h"
#include "core/uuid.h"
#include "files/draft_from_paths.h"
#include "files/user_file.h"
#include "files_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sorting makes the result independent of the listing order, and duplicates are kept. An entry
// without a relative path becomes "<null>", so it shows up as a mismatch instead of throwing.
std::vector<std::string> relative_paths(const Draft& draft) {
  std::vector<std::string> paths;
  for (const auto& entry : draft.entries) paths.push_back(entry.relative_path.value_or("<null>"));
  std::ranges::sort(paths);
  return paths;
}

// Gives a file any size without writing its content: truncate extends it past head, and the added
// range reads as zeros. The temporary stream is closed at the end of its statement, so head is on
// disk before the size is set. A size below head's length would cut head. The ASSERT leaves this
// helper only, and the calling test goes on.
void make_sized_file(const fs::path& path, std::uint64_t size, std::string_view head = "") {
  std::ofstream(path, std::ios::binary) << head;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// googletest builds a new fixture for each test, so each starts with an empty store. Several
// make() calls within one test add to the same store.
class DraftFromPathsTest : public ::testing::Test {
 protected:
  // The paths go in as raw text, so a trailing separator or a byte that is not UTF-8 reaches
  // draft_from_paths unchanged.
  Result<Draft> make(std::initializer_list<fs::path> paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    return draft_from_paths(store_, texts);
  }
  // The failure, after checking that nothing was registered.
  AppError failure(std::initializer_list<fs::path> paths) {
    auto before = store_.drafts.size();
    auto draft = make(paths);
    EXPECT_FALSE(draft.has_value());
    EXPECT_EQ(store_.drafts.size(), before);
    // If the selection was wrongly accepted there is no error to read. The "NONE" code stands in,
    // so the caller's comparison fails too.
    return draft ? AppError("NONE", "") : draft.error();
  }

  TempDir dir_;
  DraftStore store_;
};

TEST_F(DraftFromPathsTest, OneFileIsAFileDraftWithATextPreview) {
  auto path = dir_.write("notes.md", "hello, world");
  auto draft = make({path});
  ASSERT_TRUE(draft.has_value()) << draft.error().debug_string();
  EXPECT_TRUE(is_uuid_text(draft->id));
  EXPECT_EQ(draft->kind, DraftKind::kFile);
  EXPECT_EQ(draft->title, "notes.md");
  ASSERT_EQ(draft->entries.size(), 1u);
  const DraftEntry& entry = draft->entries[0];
  EXPECT_EQ(entry.name, "notes.md");
  // The entry does not carry the path on disk. That is found in the stored FileSource, checked at
  // the end of this test.
  EXPECT_EQ(entry.path, std::nullopt);
  EXPECT_EQ(entry.relative_path, "notes.md");
  EXPECT_EQ(entry.size, 12u);
  EXPECT_EQ(entry.mime_type, "text/markdown");
  EXPECT_TRUE(entry.is_text);
  EXPECT_EQ(draft->total_bytes, 12u);
  EXPECT_EQ(draft->text_preview, "hello, world");
  EXPECT_EQ(draft->image_preview_data_url, std::nullopt);
  EXPECT_EQ(draft->prepared_path, std::nullopt);
  EXPECT_FALSE(draft->truncated_preview);

  // The store must hold the same draft under its id, along with one source per entry that says
  // where to read the bytes.
  auto stored = find_draft(store_, draft->id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->draft, *draft);
  ASSERT_EQ(stored->sources.size(), 1u);
  EXPECT_EQ(std::get<FileSource>(stored->sources[0]), (FileSource{.path = path, .relative_path = "notes.md"}));
}

TEST_F(DraftFromPathsTest, OneFolderKeepsPathsWithoutItsPrefix) {
  dir_.write("project/README.md", "# readme\n");
  dir_.write("project/src/main.rs", "fn main() {}\n");
  // Folders with no files in them add no entries, so the path list below has just the two files.
  fs::create_directories(dir_ / "project/empty/deeper");
  // With a trailing slash, the last component of the path is empty. The title and the relative
  // paths must come out the same anyway.
  for (auto selected : {dir_ / "project", fs::path((dir_ / "project").string() + "/")}) {
    auto draft = make({selected});
    ASSERT_TRUE(draft.has_value()) << draft.error().debug_string();
    EXPECT_EQ(draft->kind, DraftKind::kFolder);
    EXPECT_EQ(draft->title, "project.zip");
    EXPECT_EQ(relative_paths(*draft), (std::vector<std::string>{"README.md", "src/main.rs"}));
    // 9 bytes of README.md and 13 of main.rs, newlines included.
    EXPECT_EQ(draft->total_bytes, 22u);
  }

  // Files only in subfolders, or only one file: still a folder draft named after the folder.
  dir_.write("nested/a/b/only.txt", "x");
  auto nested = make({dir_ / "nested"});
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->kind, DraftKind::kFolder);
  EXPECT_EQ(nested->title, "nested.zip");
  EXPECT_EQ(relative_paths(*nested), (std::vector<std::string>{"a/b/only.txt"}));
}

// Both folders hold an x.txt. The folder name in front keeps the two archive paths apart, whereas
// a folder selected alone gets no such prefix.
TEST_F(DraftFromPathsTest, SeveralFoldersPutEachUnderItsOwnName) {
  dir_.write("a/x.txt", "1");
  dir_.write("b/x.txt", "2");
  auto draft = make({dir_ / "a", dir_ / "b"});
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->kind, DraftKind::kMultiple);
  EXPECT_EQ(relative_paths(*draft), (std::vector<std::string>{"a/x.txt", "b/x.txt"}));
  EXPECT_THAT(draft->title, ::testing::MatchesRegex("kestrum-[0-9a-f]{8}\\.zip"));
  // "kestrum-" is 8 characters long, so substr(8, 8) is the hexadecimal part of the title. It must
  // differ from the first 8 characters of the draft's id.
  EXPECT_NE(draft->title.substr(8, 8), draft->id.substr(0, 8));
}

TEST_F(DraftFromPathsTest, KindFollowsTheEntriesMade) {
  fs::create_directories(dir_ / "hollow/sub");
  auto file = dir_.write("report.pdf", "%PDF-1.4\n");
  // Two paths are selected, but the hollow folder yields no entry. One entry is left, so the draft
  // has the kind and title of a single file.
  auto single = make({dir_ / "hollow", file});
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->kind, DraftKind::kFile);
  EXPECT_EQ(single->title, "report.pdf");
  EXPECT_EQ(single->entries[0].mime_type, "application/pdf");
  EXPECT_FALSE(single->entries[0].is_text);

  // The same file twice: two entries under one archive path (packing refuses it later).
  auto twice = make({file, file});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->kind, DraftKind::kMultiple);
  EXPECT_EQ(relative_paths(*twice), (std::vector<std::string>{"report.pdf", "report.pdf"}));
}

TEST_F(DraftFromPathsTest, NamesAreMadeSafe) {
  // In this name ':', '\' and '?' each become '_'. The cleaning applies to the title, the entry's
  // name, its relative path and the folder prefix alike.
  dir_.write("dir:1/we\\ird?.txt", "x");
  auto folder = make({dir_ / "dir:1"});
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->title, "dir_1.zip");
  // A backslash is part of a name here, never a separator.
  EXPECT_EQ(relative_paths(*folder), (std::vector<std::string>{"we_ird_.txt"}));
  EXPECT_EQ(folder->entries[0].name, "we_ird_.txt");

  dir_.write("other/x.txt", "y");
  auto both = make({dir_ / "dir:1", dir_ / "other"});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(relative_paths(*both), (std::vector<std::string>{"dir_1/we_ird_.txt", "other/x.txt"}));
}

// The byte \xE9 with no continuation bytes is not valid UTF-8, so those names cannot be turned
// into text. One bad name refuses the whole selection, even after a good file, and failure()
// checks that nothing was stored.
TEST_F(DraftFromPathsTest, SelectionErrors) {
  fs::create_directories(dir_ / "empty/a/b");
  auto file = dir_.write("ok.txt", "x");
  auto bad_name = dir_.write("caf\xE9.txt", "x");
  dir_.write("bad/caf\xE9.txt", "x");
  EXPECT_EQ(failure({}), invalid_input(std::string(errors::kNothingSelectedMessage)));
  EXPECT_EQ(failure({dir_ / "empty"}), invalid_input(std::string(errors::kNoRegularFileMessage)));
  EXPECT_EQ(failure({dir_ / "missing.txt"}).code(), errors::kIoError);
  EXPECT_EQ(failure({file, bad_name}), invalid_input(std::string(errors::kFileNameNotUnicodeMessage)));
  EXPECT_EQ(failure({dir_ / "bad"}), invalid_input(std::string(errors::kFileNameNotUnicodeMessage)));
  // This path exists, but its last component is "..", and "/" has no file name at all. Neither
  // gives a name to use, and both get the same error as a name that is not Unicode.
  EXPECT_EQ(failure({dir_ / "empty/a/.."}), invalid_input(std::string(errors::kFileNameNotUnicodeMessage)));
  EXPECT_EQ(failure({"/"}), invalid_input(std::string(errors::kFileNameNotUnicodeMessage)));
}

TEST_F(DraftFromPathsTest, LinksAnywhereAreRejected) {
  const AppError rejected(errors::kLinkRejected, std::string(errors::kLinkRejectedMessage));
  auto inside = dir_.write("proj/src/lib.rs", "x");
  // The link points to a regular file inside the same folder and is still refused: being a link is
  // enough, wherever it leads.
  fs::create_symlink(inside, dir_ / "proj/src/alias.rs");
  EXPECT_EQ(failure({dir_ / "proj"}), rejected);

  dir_.write("clean/a.txt", "x");
  fs::create_directory_symlink(dir_ / "clean", dir_ / "clean-link");
  fs::create_symlink(dir_ / "clean/a.txt", dir_ / "file-link.txt");
  EXPECT_EQ(failure({dir_ / "clean-link"}), rejected);
  // A trailing separator must not make the link be followed.
  EXPECT_EQ(failure({fs::path((dir_ / "clean-link").string() + "/")}), rejected);
  EXPECT_EQ(failure({dir_ / "file-link.txt"}), rejected);

  // Added last, so that the refusals above come from the selected links themselves and not from a
  // link inside the folder. A target that does not exist changes nothing: the answer is the link
  // error, not an I/O error.
  fs::create_symlink("missing-target", dir_ / "clean/dangling");
  EXPECT_EQ(failure({dir_ / "clean"}), rejected);
}

// The walk's order, depth-first in the order the system lists each folder: what the draft's
// entries must follow however the files are opened.
void walk_in_order(const fs::path& folder, const std::string& relative, std::vector<std::string>& into) {
  auto names = list_folder_entries(folder);
  ASSERT_TRUE(names.has_value());
  for (const auto& [name, type] : *names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    // symlink_status does not follow links, so a link to a folder is recorded as a leaf and not
    // walked. Links keep their place in the order, which the tests of the earliest failure rely
    // on.
    if (fs::is_directory(fs::symlink_status(folder / name))) {
      walk_in_order(folder / name, path, into);
    } else {
      into.push_back(path);
    }
  }
}

TEST_F(DraftFromPathsTest, EntriesFollowTheWalkOrderAndTheEarliestFailureWins) {
  // Many folders, some of many files, some nested: files are opened in batches on several
  // threads, and the entries must still come in walk order.
  for (int folder = 0; folder < 12; ++folder) {
    // Folders 0, 3, 6 and 9 put their files one level deeper, and folders 0, 4 and 8 hold 90 files
    // instead of 5. That makes 3 * 90 + 9 * 5 = 315 files, with folder 0 both deep and large.
    const std::string name = "tree/d" + std::to_string(folder) + (folder % 3 == 0 ? "/inner" : "");
    for (int file = 0; file < (folder % 4 == 0 ? 90 : 5); ++file) {
      dir_.write(name + "/f" + std::to_string(file) + ".txt", std::string(static_cast<std::size_t>(file), 'x'));
    }
  }
  std::vector<std::string> expected;
  // Taken once every file is written, as adding files could change the listing. Nothing is written
  // between this walk and the draft's own.
  walk_in_order(dir_ / "tree", "", expected);
  auto draft = make({dir_ / "tree"});
  ASSERT_TRUE(draft.has_value()) << draft.error().debug_string();
  std::vector<std::string> walked;
  for (const auto& entry : draft->entries) walked.push_back(entry.relative_path.value_or("<null>"));
  EXPECT_EQ(walked, expected);
  // Sources run parallel to entries: the same index must mean the same file in both.
  ASSERT_EQ(std::get<FileSource>(store_.drafts.at(draft->id).sources.at(7)).relative_path, expected.at(7));

  // A file whose name is not Unicode fails when its entry is made; a link fails while the
  // folders are listed. Whichever comes first in walk order is the answer, as if every
  // file had been opened one after the other.
  const AppError not_unicode = invalid_input(std::string(errors::kFileNameNotUnicodeMessage));
  const AppError rejected(errors::kLinkRejected, std::string(errors::kLinkRejectedMessage));
  for (int trial = 0; trial < 6; ++trial) {
    const fs::path folder = dir_ / ("mixed" + std::to_string(trial));
    // The 70 plain files surround one bad name and one link. The names of those two change with
    // each trial, which may move them within the listing and so change which comes first.
    for (int file = 0; file < 70; ++file) dir_.write(folder.filename().string() + "/f" + std::to_string(file), "x");
    dir_.write(folder.filename().string() + "/caf\xE9" + std::to_string(trial), "x");
    fs::create_symlink(folder / "f0", folder / ("link" + std::to_string(trial)));
    std::vector<std::string> order;
    walk_in_order(folder, "", order);
    // Returns an iterator into order, so comparing two results compares places in the walk. The
    // plain files start with "f", so "caf" and "link" match one name each.
    const auto position = [&](std::string_view prefix) {
      return std::ranges::find_if(order, [&](const std::string& name) { return name.starts_with(prefix); });
    };
    EXPECT_EQ(failure({folder}), position("caf") < position("link") ? not_unicode : rejected) << trial;
  }
}

// Folders are looked up ahead of the walk, level by level on several threads: a failure
// deep in a folder that comes first still wins over one near the top of a later folder,
// and the file limit reached first wins over a failure after it.
TEST_F(DraftFromPathsTest, FailuresAndTheLimitAreMetInWalkOrderAtAnyDepth) {
  const AppError rejected(errors::kLinkRejected, std::string(errors::kLinkRejectedMessage));
  const AppError too_many = AppError(errors::kFolderEntryLimit, std::string(errors::kFolderEntryLimitMessage))
                                .with_context("limit", std::uint64_t{10'000});
  // Two folders; the first listed gets `deep` at the bottom of four levels, the other a
  // FIFO (an I/O error) at its top.
  const auto tree = [&](const std::string& name, const std::function<void(const fs::path&)>& deep) {
    // Both folders are made empty and listed to learn which one the walk meets first, and are
    // filled only afterwards. What is put inside them adds no name to the listing of their parent.
    fs::create_directories(dir_ / name / "p");
    fs::create_directories(dir_ / name / "q");
    auto listed = list_folder_entries(dir_ / name);
    EXPECT_TRUE(listed.has_value());
    const fs::path first = dir_ / name / listed->at(0).name;
    const fs::path second = dir_ / name / listed->at(1).name;
    fs::create_directories(first / "a/b/c");
    deep(first / "a/b/c");
    // The FIFO lies near the top, so a lookup by levels meets it before the bottom of the first
    // folder. The expected error is still the one from the first folder, as the walk gets there
    // earlier.
    testing::make_fifo(second / "fifo");
    return dir_ / name;
  };
  EXPECT_EQ(failure({tree("link", [](const fs::path& bottom) { fs::create_symlink("x", bottom / "link"); })}),
            rejected);
  EXPECT_EQ(failure({tree("many",
                          [](const fs::path& bottom) {
                            // Each stream is a temporary that closes at once, leaving an empty
                            // file, so open descriptors do not pile up. With 10,001 files the
                            // limit of 10,000 is passed before the walk comes to the FIFO.
                            for (int i = 0; i < 10'001; ++i) std::ofstream(bottom / ("f" + std::to_string(i)));
                          })}),
            too_many);
}

// A plain open of a FIFO for reading waits until something opens it for writing, and nothing here
// does, so such an open would hang the test. Both ways in are tried: found inside a folder and
// selected directly.
TEST_F(DraftFromPathsTest, FifosAreRefusedInsteadOfBlocking) {
  dir_.write("pipes/a.txt", "x");
  testing::make_fifo(dir_ / "pipes/fifo");
  testing::make_fifo(dir_ / "fifo.txt");
  EXPECT_EQ(failure({dir_ / "pipes"}).code(), errors::kIoError);
  EXPECT_EQ(failure({dir_ / "fifo.txt"}).code(), errors::kIoError);
}

TEST_F(DraftFromPathsTest, SizeLimitIsOnTheWholeSelection) {
  auto big = dir_ / "big.bin";
  auto one = dir_.write("one.bin", "1");
  // One byte under the limit, so that one.bin brings the sum to exactly 262,144,000 bytes, which
  // is accepted. With the 2 bytes of two.bin the sum is one too many, though each file alone would
  // fit.
  make_sized_file(big, kDraftContentLimit - 1);
  auto accepted = make({big, one});
  ASSERT_TRUE(accepted.has_value()) << accepted.error().debug_string();
  EXPECT_EQ(accepted->total_bytes, 262'144'000u);

  auto two = dir_.write("two.bin", "22");
  EXPECT_EQ(failure({big, two}), upload_limit_error());
}

TEST(DraftFromPathsLimitTest, TenThousandFilesCountedAcrossTheSelection) {
  TempDir dir;
  // One file short of the limit, which leaves the order of the selection to decide what happens
  // with the two single files.
  for (int i = 0; i < 9'999; ++i) dir.write("many/f" + std::to_string(i), "");
  auto first = dir.write("first.txt", "1");
  auto second = dir.write("second.txt", "2");
  const AppError too_many = AppError(errors::kFolderEntryLimit, std::string(errors::kFolderEntryLimitMessage))
                                .with_context("limit", std::uint64_t{10'000});
  DraftStore store;
  auto run = [&](std::vector<fs::path> paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    return draft_from_paths(store, texts);
  };

  // Files selected directly are never refused by the count; folder files are.
  auto folder_first = run({dir / "many", first, second});
  ASSERT_TRUE(folder_first.has_value());
  // The folder's 9,999 files pass the count, then the two selected files are added without being
  // refused, giving 10,001 entries.
  EXPECT_EQ(folder_first->entries.size(), 10'001u);
  // The same files in another order: the two selected files count first, so the folder's last file
  // would be number 10,001 and is refused.
  auto files_first = run({first, second, dir / "many"});
  ASSERT_FALSE(files_first.has_value());
  EXPECT_EQ(files_first.error(), too_many);

  // The folder now holds exactly 10,000 files, which is allowed. The file f10000 added below is
  // one more and is not.
  dir.write("many/f9999", "");
  auto exactly = run({dir / "many"});
  ASSERT_TRUE(exactly.has_value());
  EXPECT_EQ(exactly->entries.size(), 10'000u);
  dir.write("many/f10000", "");
  auto over = run({dir / "many"});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), too_many);
  // The two accepted selections are stored, and the two refused ones left nothing behind.
  EXPECT_EQ(store.drafts.size(), 2u);
}

TEST_F(DraftFromPathsTest, TextPreviewIsCutAtACharacterBoundary) {
  // "é" straddles the 1 MiB point: both of its bytes are left out.
  std::string text(kTextPreviewLimit - 1, 'a');
  // The first byte of the character is the last one within the limit, and the second falls just
  // outside it. The preview therefore ends one byte short of the limit.
  text += "\xC3\xA9";
  text += std::string(3 * kTextPreviewLimit, 'b');
  auto log = dir_.write("big.log", text);
  auto draft = make({log});
  ASSERT_TRUE(draft.has_value()) << draft.error().debug_string();
  EXPECT_TRUE(draft->truncated_preview);
  EXPECT_EQ(draft->text_preview, std::string(kTextPreviewLimit - 1, 'a'));

  // A file of exactly the limit is shown whole and is not marked as truncated.
  auto exact = dir_.write("exact.log", std::string(kTextPreviewLimit, 'c'));
  auto exact_draft = make({exact});
  ASSERT_TRUE(exact_draft.has_value());
  EXPECT_FALSE(exact_draft->truncated_preview);
  EXPECT_EQ(exact_draft->text_preview->size(), kTextPreviewLimit);
}

// The text preview comes from the first entry, so the same two files fail in one order and pass in
// the other.
TEST_F(DraftFromPathsTest, OnlyTheFirstEntryMustBeUtf8) {
  auto latin1 = dir_.write("latin1.txt", "caf\xE9\n");
  auto good = dir_.write("good.txt", "fine");
  EXPECT_EQ(failure({latin1, good}), AppError(errors::kNotUtf8, std::string(errors::kNotUtf8Message)));
  auto draft = make({good, latin1});
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->text_preview, "fine");

  // A bad byte before the limit is not excused as a cut character.
  std::string text(kTextPreviewLimit - 1, 'a');
  // The file is exactly kTextPreviewLimit bytes long and ends in a lead byte with nothing after
  // it. No byte was left unread, so this is bad text and not a character cut by the limit.
  text += "\xC3";
  auto cut_at_end = dir_.write("short.txt", text);
  EXPECT_EQ(failure({cut_at_end}).code(), errors::kNotUtf8);
}

TEST_F(DraftFromPathsTest, PicturePreviews) {
  auto small = dir_.write("tiny.png", testing::png_bytes(20));
  auto draft = make({small});
  ASSERT_TRUE(draft.has_value());
  // 20 bytes are six groups of 3 and 2 left over, so base64 gives 28 characters ending in one "=".
  EXPECT_EQ(draft->image_preview_data_url, "data:image/png;base64,iVBORw0KGgoAAAANSUhEUlpaWlo=");
  EXPECT_EQ(draft->text_preview, std::nullopt);
  EXPECT_FALSE(draft->truncated_preview);

  auto mebibyte = dir_.write("one-mib.png", testing::png_bytes(1 << 20));
  auto medium = make({mebibyte});
  ASSERT_TRUE(medium.has_value());
  ASSERT_TRUE(medium->image_preview_data_url.has_value());
  EXPECT_TRUE(medium->image_preview_data_url->starts_with("data:image/png;base64,iVBORw0KGgo"));
  // The prefix "data:image/png;base64," is 22 characters. Base64 turns each started group of 3
  // bytes into 4 characters: 1,048,576 bytes make 349,526 groups, so the whole URL has 22 +
  // 1,398,104 = 1,398,126 characters.
  EXPECT_EQ(medium->image_preview_data_url->size(), 22 + 4 * (((1u << 20) + 2) / 3));

  auto huge = dir_ / "huge.jpg";
  // Only the 4 leading bytes are written, and the rest of the 30 MiB is zeros. A picture this
  // large still becomes a draft, just without a preview.
  make_sized_file(huge, 30u << 20, "\xFF\xD8\xFF\xE0");
  auto large = make({huge});
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->entries[0].mime_type, "image/jpeg");
  EXPECT_EQ(large->image_preview_data_url, std::nullopt);

  // An SVG counts as text here, so its source fills the text preview and no image preview is made.
  auto svg = dir_.write("logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  auto vector = make({svg});
  ASSERT_TRUE(vector.has_value());
  EXPECT_TRUE(vector->entries[0].is_text);
  EXPECT_EQ(vector->text_preview, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  EXPECT_EQ(vector->image_preview_data_url, std::nullopt);
}

}  // namespace
}  // namespace kestrum
