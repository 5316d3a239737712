#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "core/error_catalogue.h"
#include "core/json.h"
#include "draft_fixture.h"
#include "files/draft_from_paths.h"
#include "scanner/draft_scan.h"
#include "zip_fixture.h"

namespace kestrum {
namespace {

using testing::FileSpec;
using testing::ZipMember;

const std::string kAws = "AKIAIOSFODNN7EXAMPLE";
const std::string kAwsLine = "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

TEST(ScanDraft, AnImageIsNotInspected) {
  testing::TempDir dir;
  const auto draft = testing::file_draft(dir, {{"img/logo.png", "\x89PNG\r\n", false}});
  const auto report = scan_draft_content(draft, true);
  ASSERT_TRUE(report) << report.error().debug_string();
  EXPECT_EQ(report->scanned_files, 0U);
  EXPECT_EQ(report->skipped_files, 1U);
  EXPECT_EQ(report->scanned_bytes, 0U);
  EXPECT_TRUE(report->findings.empty());
  EXPECT_EQ(report->limitations, std::vector<std::string>{"Content not inspected: img/logo.png"});
}

// A text file that happens to begin like a binary signature is still drafted as text
// and its secrets are found.
TEST(ScanDraft, TextStartingLikeABinarySignatureIsScanned) {
  testing::TempDir dir;
  DraftStore store{.drafts_dir = dir / "drafts", .drafts = {}};
  const std::string ustar = std::string(257, ' ') + "ustar";
  int n = 0;
  for (const std::string start : {"GIF87a",
                                  "GIF89a",
                                  "RIFF1234WEBPVP8 ",
                                  "RIFF1234WAVEfmt ",
                                  "RIFF1234AVI LIST",
                                  "FORM1234AIFFCOMM",
                                  "8BPS",
                                  "ID3",
                                  "fLaC",
                                  "OggS",
                                  "MThd",
                                  "#!AMR",
                                  "1234ftypisom",
                                  "BZh91AY&SY",
                                  "!<arch>\n",
                                  "!<arch>\ndebian",
                                  "MSCF",
                                  "%PDF-1.7",
                                  "{\\rtf1",
                                  "%!PS-Adobe-3.0",
                                  "wOFF",
                                  "wOF2",
                                  "OTTO",
                                  "ttcf",
                                  "dex\n035",
                                  "BM",
                                  "MZ",
                                  ustar.c_str()}) {
    const auto path = dir.write("notes-" + std::to_string(n++) + ".txt", start + " notes\n" + kAwsLine + "\n");
    const auto drafted = draft_from_paths(store, {path.string()});
    ASSERT_TRUE(drafted) << start;
    EXPECT_TRUE(drafted->entries.front().is_text) << start << " " << drafted->entries.front().mime_type;
    const auto report = scan_draft_content(find_draft(store, drafted->id).value(), false);
    ASSERT_TRUE(report) << start;
    EXPECT_EQ(report->scanned_files, 1U) << start;
    EXPECT_FALSE(report->findings.empty()) << start;
  }
}

// Runs `work` on a thread allowed on one CPU only, so the scan inside uses one thread.
template <class Work>
auto on_one_cpu(Work work) {
  std::optional<decltype(work())> result;
  std::thread([&] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    result = work();
  }).join();
  return std::move(result).value();
}

std::string report_text(ScanReport report) {
  report.duration_ms = 0;
  return scan_report_json_text(report).value();
}

// Sources are scanned in parallel; the report is the one a single thread makes, byte for
// byte, and a failure is that of the earliest failing source.
TEST(ScanDraft, ParallelScanGivesTheSingleThreadReport) {
  testing::TempDir dir;
  std::vector<FileSpec> files;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        files.push_back({"src/" + n + ".js", "const k" + n + " = '" + kAws + "';\n" + kAwsLine + "\n"});
        break;
      case 1:
        files.push_back({"img/" + n + ".png", "\x89PNG\r\n", false});
        break;
      case 2:
        files.push_back(
            {"docs/" + n + ".md", std::string(static_cast<std::size_t>(i) * 50, 'x') + "\nTOKEN=abcdef" + n});
        break;
      default:
        files.push_back({"notes/" + n + ".txt", i == 3 ? std::string(kTextReadLimit + 1, 'a') : "plain " + n});
    }
  }
  testing::write_zip(dir / "pkg.zip", {{"inner.txt", "id " + kAws}});
  auto draft = testing::file_draft(dir, files);
  draft.sources.push_back(FileSource{dir / "pkg.zip", "pkg.zip"});
  draft.sources.push_back(TextSource{"snippet.txt", "pasted " + kAwsLine});

  const auto parallel = scan_draft_content(draft, true);
  const auto single = on_one_cpu([&] { return scan_draft_content(draft, true); });
  ASSERT_TRUE(parallel && single);
  EXPECT_GT(parallel->findings.size(), 200U);
  EXPECT_EQ(parallel->limitations.size(), 76U);
  EXPECT_EQ(report_text(*parallel), report_text(*single));

  // Two sources that fail: the earlier one decides, however the work was shared.
  std::filesystem::remove(dir / "docs/202.md");
  dir.write("docs/42.md", "caf\xE9");
  for (int round = 0; round < 3; ++round) {
    const auto failed = scan_draft_content(draft, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "NOT_UTF8");
  }
  EXPECT_EQ(on_one_cpu([&] { return scan_draft_content(draft, true); }).error().code(), "NOT_UTF8");
}

TEST(ScanDraft, TextSourcesAndFilesAreScannedAndRedactable) {
  testing::TempDir dir;
  auto draft = testing::file_draft(dir, {{"src/config.js", "const key = '" + kAws + "';\n"}});
  draft.sources.push_back(TextSource{"snippet.txt", "id " + kAws});
  draft.draft.entries.push_back(DraftEntry{"snippet.txt", std::nullopt, std::nullopt, 24, "text/plain", true});
  const auto report = scan_draft_content(draft, false);
  ASSERT_TRUE(report) << report.error().debug_string();
  EXPECT_EQ(report->scanned_files, 2U);
  EXPECT_EQ(report->scanned_bytes, 13 + kAws.size() + 3 + 3 + kAws.size());
  ASSERT_EQ(report->findings.size(), 2U);
  EXPECT_EQ(report->findings[0].file_name, "snippet.txt");
  EXPECT_EQ(report->findings[1].file_name, "src/config.js");
  for (const auto& finding : report->findings) EXPECT_TRUE(finding.can_redact);
  EXPECT_TRUE(report->limitations.empty());
}

TEST(ScanDraft, TextFileSizeLimitIsALimitationNotAnError) {
  testing::TempDir dir;
  const std::string exact(kTextReadLimit, 'a');
  const auto draft = testing::file_draft(dir, {{"exact.txt", exact}, {"over.txt", exact + "b"}});
  const auto report = scan_draft_content(draft, false);
  ASSERT_TRUE(report) << report.error().debug_string();
  EXPECT_EQ(report->scanned_files, 1U);
  EXPECT_EQ(report->scanned_bytes, kTextReadLimit);
  EXPECT_EQ(report->skipped_files, 1U);
  EXPECT_EQ(report->limitations, std::vector<std::string>{"Text scan limit reached: over.txt"});
}

// The text scan limit is a file's size on disk: a pasted log far past it is scanned to
// its last byte, its secrets reported like any other.
TEST(ScanDraft, APasteOverTheTextFileLimitIsScannedWhole) {
  // A 19 MB log: a key in its first line, another in its last line, plain lines between.
  const std::string plain_line = "2024-05-01T12:00:00Z INFO request served in 12 ms from cache\n";
  std::string log = "start " + kAws + "\n";
  std::size_t lines = 1;
  while (log.size() < 19'000'000) {
    log += plain_line;
    ++lines;
  }
  log += "end " + kAwsLine;
  ++lines;
  ASSERT_GT(log.size(), kTextReadLimit);

  auto draft = testing::text_draft("huge.log", log);
  const auto report = scan_draft_content(draft, false);
  ASSERT_TRUE(report) << report.error().debug_string();
  EXPECT_EQ(report->scanned_files, 1U);
  EXPECT_EQ(report->skipped_files, 0U);
  EXPECT_EQ(report->scanned_bytes, log.size());
  EXPECT_TRUE(report->limitations.empty());
  ASSERT_EQ(report->findings.size(), 2U);
  EXPECT_EQ(report->findings[0].rule_id, "AWS_ACCESS_KEY");
  EXPECT_EQ(report->findings[0].severity, Severity::kHigh);
  EXPECT_EQ(report->findings[0].line, 1U);
  EXPECT_EQ(report->findings[0].column, 7U);
  EXPECT_EQ(report->findings[1].rule_id, "AWS_SECRET_KEY");
  EXPECT_EQ(report->findings[1].line, lines);
  EXPECT_EQ(report->findings[1].start, log.size() - kAwsLine.size());
}

TEST(ScanDraft, UnreadableTextFilesFailTheWholeScan) {
  testing::TempDir dir;
  auto latin1 = testing::file_draft(dir, {{"ok.txt", kAws}, {"latin1.txt", "caf\xE9"}});
  const auto not_utf8 = scan_draft_content(latin1, false);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().code(), "NOT_UTF8");

  auto missing = testing::file_draft(dir, {{"gone.txt", "x"}});
  std::filesystem::remove(dir / "gone.txt");
  const auto io = scan_draft_content(missing, false);
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().code(), "IO_ERROR");
}

TEST(ScanDraft, ArchivesAreInspectedOnlyWhenAskedAndOnlyByTheirZipExtension) {
  testing::TempDir dir;
  for (const char* name : {"bundle.ZIP", "other.zipx", "lib.jar"}) {
    testing::write_zip(dir / name, {{"src\\app.env.txt", "id " + kAws}});
  }
  PreparedDraft draft;
  draft.draft.id = "draft";
  for (const char* name : {"bundle.ZIP", "other.zipx", "lib.jar"}) {
    draft.draft.entries.push_back(DraftEntry{name, std::nullopt, name, 1, "application/zip", false});
    draft.sources.push_back(FileSource{dir / name, name});
  }
  const auto off = scan_draft_content(draft, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->limitations,
            (std::vector<std::string>{"Content not inspected: bundle.ZIP", "Content not inspected: other.zipx",
                                      "Content not inspected: lib.jar"}));
  const auto on = scan_draft_content(draft, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->scanned_files, 1U);
  EXPECT_EQ(on->skipped_files, 2U);
  EXPECT_EQ(on->limitations,
            (std::vector<std::string>{"Content not inspected: other.zipx", "Content not inspected: lib.jar"}));
  ASSERT_EQ(on->findings.size(), 1U);
  EXPECT_EQ(on->findings[0].file_name, "bundle.ZIP::src/app.env.txt");
  EXPECT_FALSE(on->findings[0].can_redact);
}

TEST(ScanDraft, FindingsAreSortedByFileBytesThenStartAndDeduplicated) {
  testing::TempDir dir;
  // "B.txt" sorts before "a.txt"; the line is both an AWS secret key and a sensitive
  // variable over the same range, and only the earlier rule's finding stays.
  const auto draft = testing::file_draft(dir, {{"a.txt", "x " + kAws}, {"B.txt", kAwsLine + "\nsecond " + kAws}});
  const auto report = scan_draft_content(draft, false);
  ASSERT_TRUE(report);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& finding : report->findings) seen.emplace_back(finding.file_name, finding.rule_id);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"B.txt", "AWS_SECRET_KEY"}, {"B.txt", "AWS_ACCESS_KEY"}, {"a.txt", "AWS_ACCESS_KEY"}}));
}

// Hundreds of lines that two rules both match over the same range: the sort keeps the
// order of production among equal keys however many there are, so every range keeps the
// earlier rule's finding.
TEST(ScanDraft, ManyFindingsOnOneRangeKeepTheEarlierRule) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += kAwsLine + "\n";
  const auto report = scan_draft_content(testing::text_draft("env.txt", text), false);
  ASSERT_TRUE(report) << report.error().debug_string();
  ASSERT_EQ(report->findings.size(), 300U);
  for (std::size_t i = 0; i < report->findings.size(); ++i) {
    EXPECT_EQ(report->findings[i].rule_id, "AWS_SECRET_KEY") << i;
    EXPECT_EQ(report->findings[i].start, i * (kAwsLine.size() + 1)) << i;
  }
}

TEST(ScanDraft, AFileSelectedTwiceKeepsPairsThatDifferInTheirEnd) {
  testing::TempDir dir;
  // One finding per start: the second pass's copy is dropped.
  auto single = testing::file_draft(dir, {{"k.txt", kAws}});
  single.sources.push_back(single.sources[0]);
  const auto once = scan_draft_content(single, false);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->findings.size(), 1U);
  EXPECT_EQ(once->scanned_files, 2U);

  // Two rules at one start with different ends: all four stay, as two pairs.
  auto twice = testing::file_draft(dir, {{"env.txt", kAwsLine + " # rotated"}});
  twice.sources.push_back(twice.sources[0]);
  const auto report = scan_draft_content(twice, false);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->findings.size(), 4U);
  EXPECT_EQ(report->findings[0].rule_id, "AWS_SECRET_KEY");
  EXPECT_EQ(report->findings[1].rule_id, "SENSITIVE_ENV");
  EXPECT_EQ(report->findings[2].id, report->findings[0].id);
  EXPECT_EQ(report->findings[3].id, report->findings[1].id);
}

TEST(ScanDraft, ReportJsonKeepsTheKeyOrder) {
  const auto report = scan_draft_content(testing::text_draft("snippet.txt", "plain words"), false);
  ASSERT_TRUE(report);
  ScanReport fixed = *report;
  fixed.duration_ms = 18;
  fixed.limitations = {"demo"};
  const auto text = scan_report_json_text(fixed);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"scannedFiles\":1,\"skippedFiles\":0,\"scannedBytes\":11,\"findings\":[],\"durationMs\":18,"
            "\"limitations\":[\"demo\"]}");
}

// The report's text is written in blocks on several threads, each in place: it is the
// JSON of the report, whatever the number of blocks and whatever the texts hold.
TEST(ScanDraft, ReportTextIsTheJsonOfTheReport) {
  ScanReport report;
  report.scanned_files = 3;
  report.skipped_files = 2;
  report.scanned_bytes = std::numeric_limits<std::uint64_t>::max();
  report.duration_ms = 41;
  report.limitations = {"Content not inspected: a \"b\"\\c.bin", "Text scan limit reached: l\u2019\u00e9t\u00e9\u2026"};
  const std::vector<std::string> names = {"src/main.cpp", "quote\".txt", "back\\slash.env", "tab\tand\x01.cfg",
                                          "l\u2019\u00e9t\u00e9 \U0001F511.md"};
  for (std::size_t i = 0; i < 1'300; ++i) {  // three blocks, the last one short
    Finding finding =
        make_finding("draft", names[i % names.size()], kAwsLine, "AWS_SECRET_KEY",
                     i % 3 == 0 ? Severity::kCritical : Severity::kMedium, 24, kAwsLine.size(), i % 2 == 0);
    if (i % 7 == 0) {
      finding.line.reset();
      finding.column.reset();
    } else {
      finding.line = i + 1;
    }
    report.findings.push_back(std::move(finding));
  }

  OrderedJson findings = OrderedJson::array();
  for (const Finding& f : report.findings) {
    OrderedJson item = OrderedJson::object();
    item["id"] = f.id;
    item["ruleId"] = f.rule_id;
    item["severity"] = std::string(severity_text(f.severity));
    item["fileName"] = f.file_name;
    item["line"] = f.line ? OrderedJson(*f.line) : OrderedJson(nullptr);
    item["column"] = f.column ? OrderedJson(*f.column) : OrderedJson(nullptr);
    item["redactedMatch"] = f.redacted_match;
    item["message"] = f.message;
    item["canRedact"] = f.can_redact;
    findings.push_back(std::move(item));
  }
  OrderedJson expected = OrderedJson::object();
  expected["scannedFiles"] = report.scanned_files;
  expected["skippedFiles"] = report.skipped_files;
  expected["scannedBytes"] = report.scanned_bytes;
  expected["findings"] = std::move(findings);
  expected["durationMs"] = report.duration_ms;
  expected["limitations"] = report.limitations;
  EXPECT_EQ(scan_report_json_text(report).value(), write_json(expected).value());

  // A text that is not UTF-8, in the last block or in a limitation line, fails the report
  // as the JSON writer would, instead of sending it to the page.
  ScanReport bad_name = report;
  bad_name.findings.back().file_name = "cut\xc3";
  ScanReport bad_line = report;
  bad_line.limitations.push_back("Content not inspected: \xff");
  for (const ScanReport* bad : {&bad_name, &bad_line}) {
    const auto text = scan_report_json_text(*bad);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().code(), errors::kSerializationError);
  }
}

}  // namespace
}  // namespace kestrum
