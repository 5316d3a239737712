/*
 * Tests prepare_upload_file, which turns a prepared draft into the file to be uploaded: a new
 * private text file, a zip archive, or the selected file in its own place. A test usually writes
 * sources under a temporary folder, gets a draft through the store or builds one by hand, packs
 * it, and then looks at the returned details, the error and what is left on disk. Many tests
 * change the sources between the draft and the packing, since packing has to notice that. Archives
 * are checked with the unzip and zipinfo commands, which must be installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "core/error_catalogue.h"
#include "core/uuid.h"
#include "files/draft_from_paths.h"
#include "files/draft_from_text.h"
#include "files/pack.h"
#include "files_fixtures.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::shell_quote;
using testing::TempDir;

// Bytes that do not compress, so an archive is as large as what it holds.
std::string noise(std::size_t size) {
  // The size is the seed, so a given size yields the same bytes on every run.
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Gives each test its own temporary folder, draft store and root for working folders, so nothing
// made by one test is seen by another. The helpers create drafts through the real draft functions
// and read them back by id, which gives the PreparedDraft that packing takes.
class PackTest : public ::testing::Test {
 protected:
  // The paths must exist when this is called. Tests of vanished or swapped files therefore make
  // the draft first and change the files afterwards.
  PreparedDraft from_paths(std::initializer_list<fs::path> paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    auto draft = draft_from_paths(store_, texts);
    EXPECT_TRUE(draft.has_value()) << draft.error().debug_string();
    return find_draft(store_, draft->id).value();
  }
  PreparedDraft from_text(std::string text, std::optional<std::string> name) {
    auto draft = draft_from_text(store_, std::move(text), name);
    return find_draft(store_, draft.value().id).value();
  }
  // Every entry of the working folders made so far.
  std::vector<fs::path> made() const {
    std::vector<fs::path> paths;
    // The root is created only when a preparation needs a working folder, and the iterator throws
    // on a missing folder.
    if (!fs::exists(drafts_)) return paths;
    for (const auto& entry : fs::recursive_directory_iterator(drafts_)) paths.push_back(entry.path());
    return paths;
  }
  // Checks the archive with unzip -t and returns its zipinfo listing lines (one per entry).
  std::vector<std::string> checked_listing(const fs::path& archive) {
    auto test = run_command("unzip -t " + shell_quote(archive));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
    auto listing = run_command("zipinfo -l " + shell_quote(archive));
    EXPECT_EQ(listing.status, 0) << listing.output;
    std::vector<std::string> lines;
    std::istringstream in(listing.output);
    for (std::string line; std::getline(in, line);) {
      // Entry lines begin with their type and permissions: "-" for a regular file, "l" for a link,
      // "?" for an unknown type. This drops zipinfo's heading and totals, and also folder entries,
      // which begin with "d".
      if (line.starts_with("-") || line.starts_with("?") || line.starts_with("l")) lines.push_back(line);
    }
    return lines;
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path drafts_ = dir_ / "cache/drafts";
  DraftStore store_;
};

TEST_F(PackTest, PastedTextBecomesANewPrivateFile) {
  auto prepared = from_text("# Notes\n\xC3\xA9t\xC3\xA9\n", "notes.md");
  auto file = prepare_upload_file(drafts_, prepared);
  ASSERT_TRUE(file.has_value()) << file.error().debug_string();
  EXPECT_EQ(file->path.filename(), "notes.md");
  // The layout is the drafts root, then a folder named by a UUID, then the file.
  EXPECT_EQ(file->path.parent_path().parent_path(), drafts_);
  EXPECT_TRUE(is_uuid_text(file->path.parent_path().filename().string()));
  EXPECT_EQ(file->file_name, "notes.md");
  // Pasted text is sent as plain text even though its name ends in ".md".
  EXPECT_EQ(file->mime_type, "text/plain");
  // Bytes, not characters: 8 for the first line, then 2 + 1 + 2 for the accented word and 1 for
  // the newline.
  EXPECT_EQ(file->size, 14u);
  EXPECT_TRUE(file->temporary);
  EXPECT_EQ(testing::read_file(file->path), "# Notes\n\xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(testing::file_mode(file->path), 0600u);
  EXPECT_EQ(testing::file_mode(file->path.parent_path()), 0700u);
  EXPECT_EQ(testing::file_mode(drafts_), 0700u);

  // Packing again makes a new folder; a title that sanitizes to nothing writes "snippet.txt".
  prepared.draft.title = " .. ";
  auto again = prepare_upload_file(drafts_, prepared);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->path.parent_path(), file->path.parent_path());
  EXPECT_EQ(again->path.filename(), "snippet.txt");
  // Only the name on disk is sanitized; the name shown and sent keeps the title as it was given.
  EXPECT_EQ(again->file_name, " .. ");
}

TEST_F(PackTest, OneSelectedFileIsSentFromItsOwnPlace) {
  auto path = dir_.write("photo.png", testing::png_bytes(100));
  auto prepared = from_paths({path});
  auto file = prepare_upload_file(drafts_, prepared);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->path, path);
  EXPECT_EQ(file->file_name, "photo.png");
  EXPECT_EQ(file->mime_type, "image/png");
  EXPECT_EQ(file->size, 100u);
  EXPECT_FALSE(file->temporary);
  // No working folder is made when the file is sent from its own place.
  EXPECT_TRUE(made().empty());

  // Nothing is opened at packing, not even to check it: the upload opens it and reports
  // what it cannot read, so a file gone meanwhile is still handed on.
  {
    // No fault is added: it is here to record which files are opened, and the block ends its use
    // before the files are swapped below.
    testing::FaultyFileSystem files;
    ASSERT_TRUE(prepare_upload_file(drafts_, prepared).has_value());
    EXPECT_TRUE(files.opened().empty());
    fs::rename(path, dir_ / "moved.png");
    EXPECT_EQ(prepare_upload_file(drafts_, prepared).value().path, path);
    EXPECT_TRUE(files.opened().empty());
    fs::rename(dir_ / "moved.png", path);
  }

  // Swapped for a link or a FIFO after the draft was made: refused before the upload opens it.
  fs::remove(path);
  // The link points to a readable file, so it is refused for being a link and not for a missing
  // target.
  fs::create_symlink(dir_.write("elsewhere.png", "x"), path);
  EXPECT_EQ(prepare_upload_file(drafts_, prepared).error().code(), errors::kLinkRejected);
  fs::remove(path);
  testing::make_fifo(path);
  EXPECT_EQ(prepare_upload_file(drafts_, prepared).error().code(), errors::kIoError);
}

// The working folder is handed over empty, before anything is written into it; a refusal
// stops the preparation with the folder gone and the refusal as the answer.
TEST_F(PackTest, TheWorkingFolderIsClaimedBeforeAnythingIsWritten) {
  dir_.write("folder/a.txt", "alpha");
  // These are the two kinds that need a working folder; a single selected file does not.
  const std::vector<std::pair<const char*, PreparedDraft>> drafts = {
      {"pasted text", from_text("some notes", "notes.txt")},
      {"archive", from_paths({dir_ / "folder"})},
  };
  for (const auto& [name, prepared] : drafts) {
    for (const bool refused : {false, true}) {
      // Collected outside the callback, because a refused preparation returns no path by which to
      // find the folder that must be gone.
      std::vector<fs::path> claimed;
      auto file = prepare_upload_file(drafts_, prepared, [&](const fs::path& folder) -> Result<void> {
        claimed.push_back(folder);
        EXPECT_TRUE(fs::is_empty(folder)) << name;
        if (refused) return fail(AppError(errors::kInvalidInput, "refused"));
        return {};
      });
      // The folder is offered exactly once, whether it is accepted or refused.
      ASSERT_EQ(claimed.size(), 1u) << name;
      if (refused) {
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error().message(), "refused") << name;
        EXPECT_FALSE(fs::exists(claimed.front())) << name;
      } else {
        ASSERT_TRUE(file) << name << ": " << file.error().debug_string();
        EXPECT_EQ(file->path.parent_path(), claimed.front()) << name;
      }
    }
  }
  EXPECT_EQ(made().size(), 4u);  // the two accepted folders, with one file each
}

TEST_F(PackTest, FolderArchiveHasFixedEntryMetadata) {
  dir_.write("project/README.md", "# Project\n");
  dir_.write("project/src/main.rs", std::string(5000, 'x') + "\nfn main() {}\n");
  // Gives the file a current date, so an archive that copied dates from disk would not show the
  // fixed one of 1980.
  testing::set_modified_time(dir_ / "project/README.md", std::chrono::system_clock::now());
  auto prepared = from_paths({dir_ / "project"});
  auto file = prepare_upload_file(drafts_, prepared);
  ASSERT_TRUE(file.has_value()) << file.error().debug_string();
  EXPECT_EQ(file->path.filename(), "project.zip");
  EXPECT_EQ(file->file_name, "project.zip");
  EXPECT_EQ(file->mime_type, "application/zip");
  EXPECT_EQ(file->size, fs::file_size(file->path));
  EXPECT_TRUE(file->temporary);
  EXPECT_EQ(testing::file_mode(file->path), 0600u);
  EXPECT_EQ(made().size(), 2u);  // the working folder and the archive, nothing else

  auto lines = checked_listing(file->path);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> names;
  for (const auto& line : lines) {
    // Mode 600, deflated at the normal level, dated 1980-01-01 00:00, no extra field ("-", not "X").
    EXPECT_THAT(line, ::testing::ContainsRegex("^-rw------- +[0-9.]+ unx +[0-9]+ [tb]- +[0-9]+ defN 80-Jan-01 00:00 "));
    // The name is taken from the last space on, so the names in this test must not contain spaces.
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  // Sorted so that the check does not depend on the order in which the folder was walked.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"README.md", "src/main.rs"}));
  auto content = run_command("unzip -p " + shell_quote(file->path) + " src/main.rs");
  EXPECT_EQ(content.output, std::string(5000, 'x') + "\nfn main() {}\n");
  auto verbose = run_command("zipinfo -v " + shell_quote(file->path));
  EXPECT_EQ(verbose.output.find("64-bit"), std::string::npos) << verbose.output;
}

TEST_F(PackTest, ArchiveNamesAndSingleFileFolders) {
  // A folder with one file is still packed as an archive, unlike a single file selected directly.
  dir_.write("solo/only.txt", "one");
  auto prepared = from_paths({dir_ / "solo"});
  struct Case {
    std::string title;
    std::string_view archive;
  };
  // An existing ".zip" ending is accepted in any case and kept as written; other titles get one
  // added. A slash becomes "_", so a title cannot add a folder level, and a title with nothing
  // left after sanitizing falls back to "kestrum.zip".
  for (const auto& c : std::initializer_list<Case>{
           {"solo.zip", "solo.zip"},
           {"Project.ZIP", "Project.ZIP"},
           {"notes", "notes.zip"},
           {"a/b.zip", "a_b.zip"},
           {" . ", "kestrum.zip"},
           {"kestrum-1a2b3c4d.zip", "kestrum-1a2b3c4d.zip"},
       }) {
    prepared.draft.title = c.title;
    auto file = prepare_upload_file(drafts_, prepared);
    ASSERT_TRUE(file.has_value()) << c.title;
    EXPECT_EQ(file->path.filename(), c.archive);
    // For an archive the sent name is the sanitized one too, whereas pasted text keeps its raw
    // title.
    EXPECT_EQ(file->file_name, c.archive);
    EXPECT_EQ(checked_listing(file->path).size(), 1u);
  }
}

TEST_F(PackTest, TextSourcesAndUnnamedEntriesInAnArchive) {
  auto path = dir_.write("data.bin", "\x01\x02");
  // Built by hand because neither fixture helper mixes files with pasted text.
  PreparedDraft prepared;
  prepared.draft.kind = DraftKind::kMultiple;
  prepared.draft.title = "mixed.zip";
  // "./." and the empty name leave nothing usable, so these entries are named after their position
  // among the sources. The third becomes "file-2", not "file-1", as the named one between them
  // counts too. The backslash in "dir\\note.txt" becomes a folder separator.
  prepared.sources = {FileSource{.path = path, .relative_path = "./."},
                      TextSource{.name = "dir\\note.txt", .content = "pasted"}, TextSource{.name = "", .content = ""}};
  auto file = prepare_upload_file(drafts_, prepared);
  ASSERT_TRUE(file.has_value()) << file.error().debug_string();
  auto lines = checked_listing(file->path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" file-0"));
  EXPECT_TRUE(lines[1].ends_with(" dir/note.txt"));
  EXPECT_TRUE(lines[2].ends_with(" file-2"));
  EXPECT_EQ(run_command("unzip -p " + shell_quote(file->path) + " dir/note.txt").output, "pasted");
}

TEST_F(PackTest, EntryFailures) {
  auto a = dir_.write("one/x.txt", "1");
  auto b = dir_.write("two/x.txt", "2");
  auto upper = dir_.write("two/X.txt", "3");

  // Both files are named "x.txt" and come from different folders; selected one by one they land on
  // the same archive name.
  PreparedDraft duplicate = from_paths({a, b});
  EXPECT_EQ(prepare_upload_file(drafts_, duplicate).error().code(), errors::kArchiveError);
  // Names that differ only in case are two separate entries.
  PreparedDraft cased = from_paths({a, upper});
  EXPECT_TRUE(prepare_upload_file(drafts_, cased).has_value());

  // The draft is made while both files are regular. One is then replaced by a link and later
  // removed, and the same draft is packed each time.
  PreparedDraft folder = from_paths({dir_ / "two"});
  fs::remove(b);
  fs::create_symlink(upper, b);
  EXPECT_EQ(prepare_upload_file(drafts_, folder).error(),
            AppError(errors::kLinkRejected, std::string(errors::kLinkRejectedMessage)));
  fs::remove(b);
  EXPECT_EQ(prepare_upload_file(drafts_, folder).error().code(), errors::kIoError);

  // Built by hand to put a path with ".." directly before the packing step.
  PreparedDraft unsafe;
  unsafe.draft.kind = DraftKind::kFolder;
  unsafe.sources = {FileSource{.path = a, .relative_path = "../x.txt"}};
  EXPECT_EQ(prepare_upload_file(drafts_, unsafe).error(),
            invalid_input(std::string(errors::kUnsafeArchivePathMessage)));
}

// Files are read only when the archive is written, yet the first source that fails
// still decides the error: an earlier file that is gone or became a link wins over a
// later name used twice or an unsafe path, and a source's own file over its own path.
TEST_F(PackTest, TheFirstFailingSourceDecidesTheError) {
  auto first = dir_.write("order/first.txt", "1");
  auto second = dir_.write("order/second.txt", "2");
  auto target = dir_.write("order/target.txt", "t");
  // Sets the name in the archive apart from the file on disk, so a case can combine a bad file
  // with a good name or the reverse.
  const auto source = [](const fs::path& path, std::string relative) {
    return DraftSource(FileSource{.path = path, .relative_path = std::move(relative)});
  };
  const AppError link = AppError(errors::kLinkRejected, std::string(errors::kLinkRejectedMessage));
  // The change runs after the files are restored and just before packing, so it acts on the state
  // the draft is packed from.
  struct Case {
    std::string label;
    std::vector<DraftSource> sources;
    std::function<void()> change;
    std::string code;
  };
  std::vector<Case> cases;
  // The first source is gone and the third repeats "b.txt". The missing file comes earlier, so the
  // answer is the I/O error and not the archive error.
  cases.push_back({"gone before a name used twice",
                   {source(first, "a.txt"), source(second, "b.txt"), source(target, "b.txt")},
                   [&] { fs::remove(first); }, std::string(errors::kIoError)});
  cases.push_back({"link before an unsafe path",
                   {source(first, "a.txt"), source(second, "../b.txt")},
                   [&] {
                     fs::remove(first);
                     fs::create_symlink(target, first);
                   },
                   std::string(errors::kLinkRejected)});
  // Both faults belong to the second source: its file is gone and its path is unsafe. The file is
  // examined first.
  cases.push_back({"own file gone before its unsafe path", {source(first, "a.txt"), source(second, "../b.txt")},
                   [&] { fs::remove(second); }, std::string(errors::kIoError)});
  // With every file readable, the name errors that the earlier cases hid come out.
  cases.push_back({"readable files: the name used twice", {source(first, "a.txt"), source(second, "a.txt")},
                   [] {}, std::string(errors::kArchiveError)});
  cases.push_back({"readable files: the unsafe path", {source(first, "a.txt"), source(second, "/b.txt")}, [] {},
                   std::string(errors::kInvalidInput)});
  for (const Case& c : cases) {
    // An earlier case may have left a link here. Removing it first keeps the write below from
    // going through it into the target file.
    fs::remove(first);
    fs::remove(second);
    dir_.write("order/first.txt", "1");
    dir_.write("order/second.txt", "2");
    c.change();
    PreparedDraft draft;
    draft.draft.kind = DraftKind::kFolder;
    draft.draft.title = "order.zip";
    draft.sources = c.sources;
    auto packed = prepare_upload_file(drafts_, draft);
    ASSERT_FALSE(packed.has_value()) << c.label;
    EXPECT_EQ(packed.error().code(), c.code) << c.label << " " << packed.error().debug_string();
    if (c.code == errors::kLinkRejected) {
      EXPECT_EQ(packed.error(), link) << c.label;
    }
  }
}

// A name of dots and spaces (". .. .") would trim to ".." and climb out of its folder.
TEST_F(PackTest, NamesThatTrimToDotsTakeTheFallback) {
  // Two nested folders have the name made of dots and spaces, and each one becomes "file" on its
  // own, so the depth of the tree is kept.
  dir_.write("tree/. .. ./. .. ./escaped.txt", "inside");
  auto folder = from_paths({dir_ / "tree"});
  ASSERT_EQ(folder.draft.entries.size(), 1u);
  EXPECT_EQ(folder.draft.entries[0].relative_path, "file/file/escaped.txt");
  auto archive = prepare_upload_file(drafts_, folder);
  ASSERT_TRUE(archive.has_value()) << archive.error().debug_string();
  EXPECT_EQ(run_command("unzip -p " + shell_quote(archive->path) + " file/file/escaped.txt").output, "inside");

  PreparedDraft texts;
  texts.draft.kind = DraftKind::kMultiple;
  texts.draft.title = ". .. .";
  // Names of pasted texts are cleaned part by part in the same way: the folder becomes "file" and
  // "evil.txt" stays.
  texts.sources = {TextSource{.name = ". .. ./evil.txt", .content = "pasted"}, TextSource{.name = "b", .content = ""}};
  auto packed = prepare_upload_file(drafts_, texts);
  ASSERT_TRUE(packed.has_value()) << packed.error().debug_string();
  EXPECT_EQ(packed->path.filename(), "kestrum.zip");
  auto lines = checked_listing(packed->path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" file/evil.txt")) << lines[0];

  // The fallback depends on the kind: pasted text takes "snippet.txt", an archive "kestrum.zip".
  auto text = from_text("x", ".  . .");
  EXPECT_EQ(prepare_upload_file(drafts_, text).value().path.filename(), "snippet.txt");
}

// Names on disk fit the file system's 255 bytes; the names shown and sent stay whole.
TEST_F(PackTest, LongNamesAreCutOnDiskOnly) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\u6F22";  // 3 bytes each
  auto text = from_text("secret notes", cjk + ".txt");
  auto written = prepare_upload_file(drafts_, text);
  ASSERT_TRUE(written.has_value()) << written.error().debug_string();
  EXPECT_EQ(written->file_name, cjk + ".txt");
  const std::string on_disk = written->path.filename().string();
  // Of 255 bytes, ".txt" takes 4 and leaves 251. The cut falls on a whole character: 251 % 3 is 2,
  // so 249 bytes or 83 characters remain.
  EXPECT_EQ(on_disk, cjk.substr(0, 251 - 251 % 3) + ".txt");
  EXPECT_EQ(testing::read_file(written->path), "secret notes");

  std::string long_name;
  for (int i = 0; i < 126; ++i) long_name += "\u00E9";  // 252 bytes, within the 180 characters kept
  dir_.write(long_name + "/a.txt", "a");
  auto folder = from_paths({dir_ / long_name});
  auto archive = prepare_upload_file(drafts_, folder);
  ASSERT_TRUE(archive.has_value()) << archive.error().debug_string();
  EXPECT_EQ(archive->file_name, long_name + ".zip");
  // Again 251 bytes are left before the ending, but the characters take 2 bytes each, so 250 bytes
  // or 125 characters fit and the name on disk has 254 bytes.
  EXPECT_EQ(archive->path.filename().string(), long_name.substr(0, 250) + ".zip");
  EXPECT_EQ(checked_listing(archive->path).size(), 1u);
}

// Writes the disk refuses fail with IO_ERROR and leave only private files behind.
TEST_F(PackTest, RefusedWritesAreIoErrors) {
  // Noise keeps the archive near 300,000 bytes, so it does reach the failure set at 100,000;
  // repeated text would shrink far below it.
  dir_.write("project/a.bin", noise(300'000));
  auto folder = from_paths({dir_ / "project"});
  auto text = from_text(std::string(300'000, 't'), "t.txt");
  using Call = testing::FaultyFileSystem::Call;
  struct Case {
    const PreparedDraft* draft;
    Call call;
    int error_number;
    std::uint64_t after_bytes;
  };
  // The cases cover a write that fails part of the way, one that fails from the start, a failing
  // fsync, and interrupted writes, which must not count as failures.
  for (const Case& c : {Case{&folder, Call::kWrite, EFBIG, 100'000}, Case{&folder, Call::kWrite, ENOSPC, 0},
                        Case{&text, Call::kWrite, EFBIG, 100'000}, Case{&text, Call::kFsync, EIO, 0},
                        Case{&text, Call::kWrite, EINTR, 0}}) {
    testing::FaultyFileSystem files;
    // Only paths under the drafts root are affected, so reading the sources still works. The
    // interruption has a limit of three, which lets the retries succeed in the end.
    files.add({.call = c.call,
               .path_part = drafts_.string(),
               .error_number = c.error_number,
               .after_bytes = c.after_bytes,
               .times = c.error_number == EINTR ? 3 : -1});
    auto packed = prepare_upload_file(drafts_, *c.draft);
    // Makes sure the fault was really met; otherwise a case could pass without testing anything.
    EXPECT_GT(files.failures(), 0);
    // Looks at the mode given at creation, so a file that started out wider and was narrowed later
    // would be caught.
    for (const auto& [path, mode] : files.created()) EXPECT_EQ(mode, 0600u) << path;
    if (c.error_number == EINTR) {  // interrupted writes are retried
      ASSERT_TRUE(packed.has_value()) << packed.error().debug_string();
      EXPECT_EQ(testing::read_file(packed->path), std::string(300'000, 't'));
      continue;
    }
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error().code(), errors::kIoError) << packed.error().debug_string();
  }
  // Covers what all the cases left behind, failed ones included: folders and files alike must be
  // closed to other users.
  for (const auto& path : made()) {
    EXPECT_EQ(testing::file_mode(path), fs::is_directory(path) ? 0700u : 0600u) << path;
  }
}

// A real file-size limit: by default the kernel ends the process with SIGXFSZ; packing
// must instead fail the write with IO_ERROR and carry on.
TEST_F(PackTest, AFileSizeLimitDoesNotEndTheProcess) {
  // In this style the child process runs the test again from its start instead of continuing from
  // a fork, so the setup below is also executed there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dir_.write("project/a.bin", noise(300'000));
  auto folder = from_paths({dir_ / "project"});
  auto text = from_text(std::string(300'000, 't'), "t.txt");
  // Called only inside EXPECT_EXIT, so the lowered limit and the exit stay in the child process.
  auto pack_under_limit = [&] {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Lowers only the soft limit. At 65,536 bytes it is well below the 300,000 that either draft
    // has to write.
    limit.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int failed = 0;
    for (const PreparedDraft* draft : {&folder, &text}) {
      auto packed = prepare_upload_file(drafts_, *draft);
      if (!packed && packed.error().code() == errors::kIoError) ++failed;
    }
    // Exit code 0 needs both drafts to fail with the I/O error and the process to live this long;
    // death by signal gives no exit code and fails the test.
    std::exit(failed == 2 ? 0 : 1);
  };
  EXPECT_EXIT(pack_under_limit(), ::testing::ExitedWithCode(0), "");
}

// Incompressible content just under the limit comes out larger once headers are added.
TEST_F(PackTest, ArchiveOverTheLimitIsRefused) {
  auto path = dir_ / "big/noise.bin";
  fs::create_directories(path.parent_path());
  {
    // The enclosing block closes the stream, so the whole file is on disk before the draft is made
    // from it.
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 16);
    // The content alone is 64 bytes under the limit, so the draft is accepted. A zip adds at least
    // 30 + 46 + 22 bytes of headers, plus the 9 bytes of "noise.bin" twice, which makes 116 and
    // passes the limit.
    std::uint64_t left = kDraftContentLimit - 64;
    while (left > 0) {
      for (auto& word : block) word = random();
      // A block holds 65,536 words of 8 bytes, or 524,288 bytes; the last one is cut to what is
      // left so the file has the exact size.
      std::uint64_t bytes = std::min<std::uint64_t>(left, block.size() * 8);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
      left -= bytes;
    }
  }
  auto prepared = from_paths({dir_ / "big"});
  EXPECT_EQ(prepare_upload_file(drafts_, prepared).error(), upload_limit_error());
}

}  // namespace
}  // namespace kestrum
