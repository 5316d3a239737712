#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "files/mime.h"
#include "files_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;
using namespace std::string_literals;

TEST(SniffMimeTypeTest, RecognisesCommonSignatures) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> expected;
  };
  std::string tar(512, '\0');
  tar.replace(257, 5, "ustar");
  std::string pe(128, '\0');
  pe.replace(0, 2, "MZ");
  pe[0x3C] = 0x40;
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  for (const auto& c : std::initializer_list<Case>{
           {testing::png_bytes(), "image/png"},
           {"\xFF\xD8\xFF\xE0", "image/jpeg"},
           {"GIF89a....", "image/gif"},
           {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
           {"%PDF-1.7\n", "application/pdf"},
           {std::string("PK\3\4\x14\0\0\0", 8), "application/zip"},
           {"\x1F\x8B\x08\0"s, "application/gzip"},
           {tar, "application/x-tar"},
           {"\x7F"
            "ELF\2\1\1",
            "application/x-executable"},
           {pe, "application/vnd.microsoft.portable-executable"},
           {"ID3\4\0", "audio/mpeg"},
           {"\0\0\0\x18"
            "ftypisom"s,
            "video/mp4"},
           {"\0\0\0\x18"
            "ftypavif"s,
            "image/avif"},
           {"  <?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
           {"<?xml version=\"1.0\"?><root/>", "text/xml"},
           {"<!DOCTYPE HTML><html>", "text/html"},
           {"SQLite format 3" + std::string(1, '\0'), "application/vnd.sqlite3"},
           // Weak prefixes of ordinary text must not be mistaken for binary formats.
           {"BMW service notes\n", std::nullopt},
           {"MZ is a name\n", std::nullopt},
           {"# README\n", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(sniff_mime_type(c.bytes), c.expected) << c.bytes;
  }
}

TEST(DetectMimeTypeTest, SniffingWinsThenExtensionThenOctetStream) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string_view mime;
    bool is_text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"notes.txt", testing::png_bytes(), "image/png", false},
           {"data.json", R"({"a":1})", "application/json", true},
           {"main.TS", "let x = 1;\n", "video/mp2t", true},
           {".env", "TOKEN=abc\n", "application/octet-stream", false},
           {"empty.md", "", "text/markdown", true},
           {"empty", "", "application/octet-stream", false},
           {"run.SH", "#!/bin/sh\n", "application/x-sh", true},
           {"prod.env", "A=1\n", "application/octet-stream", true},
           {"logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml", true},
           {"archive.unknownext", "plain words", "application/octet-stream", false},
       }) {
    auto path = dir.write(c.name, c.content);
    auto mime = detect_mime_type(path);
    ASSERT_TRUE(mime.has_value()) << c.name;
    EXPECT_EQ(*mime, c.mime) << c.name;
    EXPECT_EQ(is_text_type(*mime, path), c.is_text) << c.name;
  }
}

TEST(DetectMimeTypeTest, SniffsOnlyTheFirst8192Bytes) {
  TempDir dir;
  auto path = dir.write("late.bin", std::string(8'192, ' ') + testing::png_bytes());
  EXPECT_EQ(detect_mime_type(path).value(), "application/octet-stream");
}

TEST(DetectMimeTypeTest, RefusesLinksMissingAndSpecialFiles) {
  TempDir dir;
  auto target = dir.write("real.png", testing::png_bytes());
  std::filesystem::create_symlink(target, dir / "link.png");
  testing::make_fifo(dir / "pipe.txt");

  auto link = detect_mime_type(dir / "link.png");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().code(), errors::kLinkRejected);
  // A FIFO would block the read for ever: refused at once.
  auto fifo = detect_mime_type(dir / "pipe.txt");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().code(), errors::kIoError);
  auto missing = detect_mime_type(dir / "missing.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), errors::kIoError);
  EXPECT_TRUE(missing.error().internal_cause().has_value());
}

TEST(IsTextTypeTest, MimeRuleFirstThenTwentyExtensions) {
  struct Case {
    std::string_view mime;
    std::string_view path;
    bool expected;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"text/anything", "x.bin", true},
           {"Text/plain", "x.bin", false},
           {"application/json", "x", true},
           {"application/xml", "x", true},
           {"application/x-yaml", "x", true},
           {"application/javascript", "x", true},
           {"image/svg+xml", "x", true},
           {"application/octet-stream", "dir/x.PS1", true},
           {"application/octet-stream", "x.jsx", true},
           {"application/octet-stream", "x.java", true},
           {"application/octet-stream", "x.c", false},
           {"application/octet-stream", "x.txt.bak", false},
           {"image/png", "x.png", false},
       }) {
    EXPECT_EQ(is_text_type(c.mime, c.path), c.expected) << c.mime << " " << c.path;
  }
}

}  // namespace
}  // namespace kestrum
