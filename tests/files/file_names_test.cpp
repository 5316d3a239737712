/*
 * Checks the rules that turn outside names into names fit for drafts, archives and the disk.
 * sanitize_file_name replaces single characters, safe_file_name adds trimming, a fallback and a
 * length limit, and safe_archive_path gives each component of a path that same form or refuses the
 * whole path. The remaining tests cover the byte limit for names on disk and how the final name
 * and the extension are read from a path.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "files/file_names.h"

namespace kestrum {
namespace {

TEST(SanitizeFileNameTest, ReplacesEachForbiddenCharacterByOneUnderscore) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Replacements are not merged: nine forbidden characters give nine underscores. The last case
  // passes its length because a plain literal would end at the zero byte.
  for (const auto& c : std::initializer_list<Case>{
           {"a:b/c", "a_b_c"},
           {"\"*/:<>?\\|", "_________"},
           {"tab\there", "tab_here"},
           {"next\xC2\x85line", "next_line"},  // U+0085, a C1 control: one character, one "_"
           {"del\x7F", "del_"},
           {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},  // U+00A0 is not a control
           {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"},
           {std::string_view("nul\0x", 5), "nul_x"},
       }) {
    EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.input;
  }
}

TEST(SafeFileNameTest, TrimsSanitizesAndFallsBack) {
  struct Case {
    std::string_view input;
    std::string_view fallback;
    std::string_view expected;
  };
  // White space, then dots, then white space again come off both ends, one round only: ". .x. ."
  // becomes " .x. " and then ".x.". What is left as nothing, "." or ".." gives way to the
  // fallback, which is returned as it is, even when empty.
  for (const auto& c : std::initializer_list<Case>{
           {"  ..report?.txt.. ", "file", "report_.txt"},
           {"...", "folder", "folder"},
           {"", "folder", "folder"},
           {" . . ", "folder", "folder"},
           {"  ", "snippet.txt", "snippet.txt"},
           {"\xE2\x80\x83.env\xE3\x80\x80", "file", "env"},  // em space and ideographic space are white space
           {"../etc/passwd", "snippet.txt", "_etc_passwd"},
           {". .. .", "file", "file"},                // would trim to "..", the parent folder
           {".  . .", "snippet.txt", "snippet.txt"},  // would trim to "."
           {"\u2003. .. .\u3000", "folder", "folder"},
           {". .x. .", "file", ".x."},
           {"", "", ""},
       }) {
    EXPECT_EQ(safe_file_name(c.input, c.fallback), c.expected) << c.input;
  }
}

TEST(SafeFileNameTest, CutsAt180CharactersAfterTrimming) {
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "\xC3\xA9";  // two bytes each: the cut counts characters
  std::string expected;
  for (int i = 0; i < 180; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(safe_file_name(letters, "file"), expected);

  std::string name(180, 'a');
  // The cut does not spare the extension: of 184 characters the first 180 remain, and ".txt" is
  // gone.
  EXPECT_EQ(safe_file_name(name + ".txt", "file"), name);
  // The name has 182 characters and loses " x". The dot now at the end stays, since trimming came
  // before the cut.
  EXPECT_EQ(safe_file_name(std::string(179, 'a') + ". x", "file"), std::string(179, 'a') + ".");
}

TEST(SafeFileNameTest, InvalidUtf8IsDecodedLossily) {
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD; the text around it is kept.
  EXPECT_EQ(safe_file_name("caf\xE9.txt", "file"), "caf\xEF\xBF\xBD.txt");
}

TEST(SafeArchivePathTest, JoinsSafeComponentsWithSlashes) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Empty and "." components vanish, while one that trims to nothing or to dots becomes "file". A
  // path with no components left is a success with an empty result, so callers have to expect
  // that.
  for (const auto& c : std::initializer_list<Case>{
           {"src\\lib\\main.rs", "src/lib/main.rs"},
           {"src/lib/main.rs", "src/lib/main.rs"},
           {"./a/b", "a/b"},
           {"a//b/", "a/b"},
           {"docs/<draft>.md", "docs/_draft_.md"},
           {"a/.../b", "a/file/b"},
           {". .. ./evil.txt", "file/evil.txt"},
           {"./. .. ./. .. ./x", "file/file/x"},
           {"a/C:b", "a/C_b"},
           {"", ""},
           {"./.", ""},
       }) {
    auto result = safe_archive_path(c.input);
    ASSERT_TRUE(result.has_value()) << c.input;
    EXPECT_EQ(*result, c.expected) << c.input;
  }
}

TEST(DiskFileNameTest, FitsTheFileSystemAtACharacterBoundaryKeepingTheExtension) {
  const std::string cjk = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "\u6F22";  // 3 bytes each
    return text;
  }();
  struct Case {
    std::string input;
    std::string expected;
  };
  // The extension is kept by shortening the stem: 252 letters and ".zip" make 256 bytes, so one
  // letter goes. A name whose only dot comes first has no extension and is simply cut at 255
  // bytes.
  for (const auto& c : std::initializer_list<Case>{
           {"notes.txt", "notes.txt"},
           {std::string(255, 'a'), std::string(255, 'a')},
           {std::string(256, 'a'), std::string(255, 'a')},
           {cjk + ".txt", cjk.substr(0, 249) + ".txt"},  // 251 bytes of room: 83 whole characters
           {std::string(252, 'f') + ".zip", std::string(251, 'f') + ".zip"},
           {cjk + "." + std::string(260, 'e'), cjk.substr(0, 255)},  // no room for that extension
           {"." + std::string(300, 'e'), "." + std::string(254, 'e')},
       }) {
    const std::string cut = disk_file_name(c.input);
    EXPECT_EQ(cut, c.expected) << c.input.size();
    EXPECT_LE(cut.size(), 255u);
  }
}

TEST(SafeArchivePathTest, RefusesRootsDrivesAndParents) {
  // A parent component is refused rather than resolved, even in "a/../b", which would stay inside
  // the folder. Backslashes count as separators, and a drive prefix is refused with or without a
  // slash after it.
  for (std::string_view input :
       {"a/../b", "..", "\\b", "/etc/passwd", "C:b", "c:\\x", "\\\\server\\share\\x", "a\\..\\b"}) {
    auto result = safe_archive_path(input);
    ASSERT_FALSE(result.has_value()) << input;
    EXPECT_EQ(result.error(), invalid_input(std::string(errors::kUnsafeArchivePathMessage))) << input;
  }
}

TEST(FileNameRulesTest, FinalNameAndExtensionFollowTheNameNotTheLibrary) {
  // A trailing slash or "/." is skipped, where std::filesystem's filename() would give an empty
  // name or ".". A path ending in ".." has no final name.
  EXPECT_EQ(final_file_name("proj/"), "proj");
  EXPECT_EQ(final_file_name("/home/u/proj/."), "proj");
  EXPECT_EQ(final_file_name("a/.."), std::nullopt);
  EXPECT_EQ(final_file_name("/"), std::nullopt);
  EXPECT_EQ(final_file_name("."), std::nullopt);

  struct Case {
    std::string_view path;
    std::optional<std::string> extension;
  };
  // The extension follows the last dot of the final name, unless that dot is its first character:
  // ".env" has none, "..env" has "env". A trailing dot gives an empty extension, which differs
  // from none, and an extension that is not UTF-8 counts as none.
  for (const auto& c : std::initializer_list<Case>{
           {".env", std::nullopt},
           {".gitignore", std::nullopt},
           {"Makefile", std::nullopt},
           {"dir.d/Makefile", std::nullopt},
           {"main.TS", "TS"},
           {"a.tar.gz", "gz"},
           {".env.local", "local"},
           {"..env", "env"},
           {"name.", ""},
           {"x.\xFF", std::nullopt},
       }) {
    EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
  }
}

}  // namespace
}  // namespace kestrum
