#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/draft_from_paths.h"
#include "files/draft_from_text.h"
#include "files/pack.h"
#include "scanner/draft_scan.h"
#include "scanner/redact_draft.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

const std::string kGithub = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";
const std::string kAws = "AKIAIOSFODNN7EXAMPLE";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0');

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class RedactDraftTest : public ::testing::Test {
 protected:
  RedactDraftTest() { store_.drafts_dir = dir_ / "cache/drafts"; }

  ScanReport scan(const std::string& draft_id) {
    const auto prepared = find_draft(store_, draft_id);
    EXPECT_TRUE(prepared);
    auto report = scan_draft_content(*prepared, false);
    EXPECT_TRUE(report) << report.error().debug_string();
    return report.value_or(ScanReport{});
  }

  static std::vector<std::string> ids_of(const ScanReport& report, std::string_view rule_id) {
    std::vector<std::string> ids;
    for (const auto& finding : report.findings) {
      if (finding.rule_id == rule_id) ids.push_back(finding.id);
    }
    return ids;
  }

  testing::TempDir dir_;
  DraftStore store_;
};

TEST_F(RedactDraftTest, TextDraftIsRedactedInMemoryUnderANewId) {
  const auto made = draft_from_text(store_, "NAME_TOKEN=" + kGithub + "\n", std::nullopt);
  ASSERT_TRUE(made) << made.error().debug_string();
  const auto selected = ids_of(scan(made->id), "GITHUB_TOKEN");
  ASSERT_EQ(selected.size(), 1U);

  const auto redacted = redact_and_prepare(store_, made->id, selected);
  ASSERT_TRUE(redacted) << redacted.error().debug_string();
  const std::string expected = "NAME_TOKEN=[REDACTED:GITHUB_TOKEN]\n";
  EXPECT_NE(redacted->id, made->id);
  EXPECT_EQ(redacted->kind, DraftKind::kText);
  EXPECT_EQ(redacted->title, made->title);
  ASSERT_EQ(redacted->entries.size(), 1U);
  EXPECT_EQ(redacted->entries[0].mime_type, "text/plain");
  EXPECT_EQ(redacted->entries[0].size, expected.size());
  EXPECT_EQ(redacted->total_bytes, expected.size());
  EXPECT_EQ(redacted->text_preview, expected);

  // The scanned draft keeps its text; the new one rescans without the token but still
  // with the assignment around the label.
  EXPECT_EQ(std::get<TextSource>(find_draft(store_, made->id)->sources[0]).content, "NAME_TOKEN=" + kGithub + "\n");
  const ScanReport rescan = scan(redacted->id);
  EXPECT_TRUE(ids_of(rescan, "GITHUB_TOKEN").empty());
  EXPECT_EQ(ids_of(rescan, "SENSITIVE_ENV").size(), 1U);

  // The working folder is made, private, even though a text draft writes nothing there.
  EXPECT_TRUE(fs::is_empty(store_.drafts_dir / redacted->id));
  EXPECT_EQ(mode_of(store_.drafts_dir / redacted->id), 0700U);
}

TEST_F(RedactDraftTest, FolderDraftGetsPrivateCopiesOfItsTextFiles) {
  dir_.write("proj/src/config.js", "const a = '" + kAws + "';\nconst b = '" + kGithub + "';\n");
  dir_.write("proj/src/other.txt", "other " + kAws + "\n");
  const auto logo = dir_.write("proj/img/logo.png", kPng);
  const auto made = draft_from_paths(store_, {(dir_ / "proj").string()});
  ASSERT_TRUE(made) << made.error().debug_string();
  const ScanReport report = scan(made->id);
  std::vector<std::string> selected;
  for (const auto& finding : report.findings) {
    if (finding.file_name == "src/config.js" && finding.rule_id == "AWS_ACCESS_KEY") selected.push_back(finding.id);
  }
  ASSERT_EQ(selected.size(), 1U);

  const auto redacted = redact_and_prepare(store_, made->id, selected);
  ASSERT_TRUE(redacted) << redacted.error().debug_string();
  const auto stored = find_draft(store_, redacted->id);
  ASSERT_TRUE(stored);
  const fs::path folder = store_.drafts_dir / redacted->id;
  ASSERT_EQ(stored->sources.size(), 3U);
  for (std::size_t i = 0; i < stored->sources.size(); ++i) {
    const auto& source = std::get<FileSource>(stored->sources[i]);
    const DraftEntry& entry = redacted->entries[i];
    EXPECT_EQ(entry.relative_path, source.relative_path);
    if (source.relative_path == "img/logo.png") {
      EXPECT_EQ(source.path, logo);  // the user's own file
      EXPECT_FALSE(entry.is_text);
      EXPECT_EQ(entry.mime_type, "image/png");
      continue;
    }
    EXPECT_EQ(source.path, folder / source.relative_path);
    EXPECT_EQ(mode_of(source.path), 0600U);
    EXPECT_EQ(mode_of(source.path.parent_path()), 0700U);
    EXPECT_TRUE(entry.is_text);
    EXPECT_EQ(entry.size, fs::file_size(source.path));
  }
  EXPECT_EQ(testing::read_file(folder / "src/config.js"),
            "const a = '[REDACTED:AWS_ACCESS_KEY]';\nconst b = '" + kGithub + "';\n");
  EXPECT_EQ(testing::read_file(folder / "src/other.txt"), "other " + kAws + "\n");  // rewritten, unchanged
  EXPECT_EQ(testing::read_file(dir_ / "proj/src/config.js").find("[REDACTED"), std::string::npos);

  // Only the selected finding is gone (ids differ anyway: they carry the new draft's id).
  const ScanReport rescan = scan(redacted->id);
  for (const auto& finding : rescan.findings) {
    EXPECT_FALSE(finding.file_name == "src/config.js" && finding.rule_id == "AWS_ACCESS_KEY");
  }
  EXPECT_EQ(rescan.findings.size(), report.findings.size() - 1);

  // A redacted draft can be redacted again, into a folder of its own.
  const auto again = redact_and_prepare(store_, redacted->id, ids_of(rescan, "GITHUB_TOKEN"));
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_NE(again->id, redacted->id);
  EXPECT_EQ(testing::read_file(store_.drafts_dir / again->id / "src/config.js"),
            "const a = '[REDACTED:AWS_ACCESS_KEY]';\nconst b = '[REDACTED:GITHUB_TOKEN]';\n");
}

// What is uploaded after a redaction: the archive holds the redacted copies under their
// own entry names, the user's other files unchanged, and no selected secret. A folder
// whose name is not Unicode gets a safe name three times as long as the original; its
// copy is still written, under a name cut to fit the disk.
TEST_F(RedactDraftTest, ARedactedDraftPacksItsRedactedCopies) {
  const std::string odd_folder(200, '\xFF');
  dir_.write("proj/src/config.js", "const a = '" + kAws + "';\n");
  dir_.write("proj/" + odd_folder + "/secret.txt", "key " + kGithub + "\n");
  dir_.write("proj/img/logo.png", kPng);
  const auto made = draft_from_paths(store_, {(dir_ / "proj").string()});
  ASSERT_TRUE(made) << made.error().debug_string();
  std::vector<std::string> selected = ids_of(scan(made->id), "AWS_ACCESS_KEY");
  for (const auto& id : ids_of(scan(made->id), "GITHUB_TOKEN")) selected.push_back(id);
  ASSERT_EQ(selected.size(), 2U);
  const auto redacted = redact_and_prepare(store_, made->id, selected);
  ASSERT_TRUE(redacted) << redacted.error().debug_string();

  const auto packed = prepare_upload_file(store_.drafts_dir, find_draft(store_, redacted->id).value());
  ASSERT_TRUE(packed) << packed.error().debug_string();
  EXPECT_EQ(packed->file_name, "proj.zip");
  EXPECT_EQ(mode_of(packed->path), 0600U);
  auto member = [&](const std::string& pattern) {
    std::string output;
    FILE* pipe = ::popen(("unzip -p '" + packed->path.string() + "' '" + pattern + "'").c_str(), "r");
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    ::pclose(pipe);
    return output;
  };
  EXPECT_EQ(member("src/config.js"), "const a = '[REDACTED:AWS_ACCESS_KEY]';\n");
  EXPECT_EQ(member("*/secret.txt"), "key [REDACTED:GITHUB_TOKEN]\n");
  EXPECT_EQ(member("img/logo.png"), kPng);
}

TEST_F(RedactDraftTest, NothingSelectedFailsWithoutMakingAFolder) {
  const auto made = draft_from_text(store_, "id " + kAws, std::nullopt);
  ASSERT_TRUE(made);
  for (const std::vector<std::string>& ids : {std::vector<std::string>{}, std::vector<std::string>{"stale-id"}}) {
    const auto result = redact_and_prepare(store_, made->id, ids);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "INVALID_INPUT");
    EXPECT_EQ(result.error().message(), "No redaction target was selected.");
  }
  EXPECT_FALSE(fs::exists(store_.drafts_dir));
  EXPECT_EQ(store_.drafts.size(), 1U);

  const auto unknown = redact_and_prepare(store_, "no-such-draft", std::vector<std::string>{"x"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "DRAFT_NOT_FOUND");
}

TEST_F(RedactDraftTest, TextFilesThatCannotBeRewrittenFailTheRedaction) {
  // Too large to read: the scan only listed it, the redaction must read it.
  dir_.write("big/a.txt", "id " + kAws);
  dir_.write("big/b.txt", std::string(kTextReadLimit + 1, 'x'));
  const auto big = draft_from_paths(store_, {(dir_ / "big").string()});
  ASSERT_TRUE(big);
  const auto too_large = redact_and_prepare(store_, big->id, ids_of(scan(big->id), "AWS_ACCESS_KEY"));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code(), "TEXT_LIMIT");
  EXPECT_EQ(too_large.error().context().at("limitBytes"), kTextReadLimit);

  // The same file selected twice: the second copy would overwrite the first.
  const auto file = dir_.write("twice.txt", "id " + kAws);
  const auto twice = draft_from_paths(store_, {file.string(), file.string()});
  ASSERT_TRUE(twice);
  const auto clash = redact_and_prepare(store_, twice->id, ids_of(scan(twice->id), "AWS_ACCESS_KEY"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code(), "IO_ERROR");
}

}  // namespace
}  // namespace kestrum
