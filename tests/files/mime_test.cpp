/*
 * Checks how content and file names become MIME types, at three levels: sniff_mime_type on byte
 * strings, detect_mime_type on files in a temporary folder, and is_text_type on a type together
 * with a path. Most tests loop over a table of cases and stream a label into the assertion, so a
 * failure shows which row broke. The expectations fit together: sniffing gives no type for plain
 * text, detection then falls back to the extension, and the text rule looks at both the detected
 * type and the path.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "files/mime.h"
#include "files/zip_writer.h"
#include "files_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::TempDir;
using namespace std::string_literals;

// The first bytes of real files of each type, as their writers make them.
TEST(SniffMimeTypeTest, RealFilesOfEachTypeAreRecognised) {
  // The bytes are a std::string because many signatures contain NULs. Rows with such bytes need
  // the s suffix, since a plain literal would be cut at its first NUL.
  struct Case {
    std::string bytes;
    std::string_view expected;
  };
  // A tar header is one 512-byte block with the member's name at offset 0 and the "ustar" magic at
  // offset 257; the rest can stay zero here.
  std::string tar(512, '\0');
  tar.replace(0, 9, "notes.txt");
  tar.replace(257, 6, "ustar\0"s);
  std::string pe(128, '\0');
  pe.replace(0, 2, "MZ");
  // The four bytes at 0x3C hold the little-endian offset of the PE header. The value 0x40 points
  // to the "PE" mark written just below, so both must change together.
  pe[0x3C] = 0x40;
  pe.replace(0x40, 4, "PE\0\0"s);
  const std::string flac_info = "\x10\x00\x10\x00\x00\x00\x0e\x00\x11\x5b\x0a\xc4\x42\xf0\x00\x00\x00\x00"s;
  // Some literals are split in two because a hex escape takes in every hex digit that follows. In
  // "\x18" "ftyp" the f would otherwise join the escape, and the same goes for the A of AIFF and
  // AVI and the E of ELF.
  for (const auto& c : std::initializer_list<Case>{
           {testing::png_bytes(), "image/png"},
           {"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s, "image/jpeg"},
           {"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"s, "image/gif"},
           {"GIF87a\x40\x01\xf0\x00\xf7\x00\x00"s, "image/gif"},
           {"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00"s,
            "image/webp"},
           {"BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00"s, "image/bmp"},
           {"8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x10"s, "image/vnd.adobe.photoshop"},
           {"ID3\x03\x00\x00\x00\x00\x00\x0fTIT2\x00\x00\x00\x05\x00\x00\x00Song"s, "audio/mpeg"},
           {"fLaC\x80\x00\x00\x22"s + flac_info, "audio/flac"},
           {"OggS\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x4a\x13\x00\x00\x00\x00\x00\x00\x01\x1e\x01vorbis"s,
            "audio/ogg"},
           {"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00"s, "audio/wav"},
           {"FORM\x00\x00\x00\x2e"
            "AIFFCOMM\x00\x00\x00\x12\x00\x01"s,
            "audio/aiff"},
           {"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk"s, "audio/midi"},
           {"#!AMR\n\x3c\x48\xf5\x1f\x96\x66\x79\xe1"s, "audio/amr"},
           {"\x00\x00\x00\x18"
            "ftypmp42\x00\x00\x00\x00mp42isom"s,
            "video/mp4"},
           {"\x00\x00\x00\x1c"
            "ftypavif\x00\x00\x00\x00"s,
            "image/avif"},
           {"RIFF\x00\x10\x00\x00"
            "AVI LIST\xf4\x00\x00\x00hdrlavih"s,
            "video/x-msvideo"},
           {"\x1F\x8B\x08\x00\x00\x00\x00\x00"s, "application/gzip"},
           {"BZh91AY&SY\x5e\x4d\x2b\x3c\x00\x00"s, "application/x-bzip2"},
           {tar, "application/x-tar"},
           {"!<arch>\ndebian-binary   1342177280  0     0     100644  4         `\n2.0\n"
            "control.tar.gz  1342177280  0     0     100644  20        `\n\x1f\x8b\x08\x00"s,
            "application/vnd.debian.binary-package"},
           {"MSCF\x00\x00\x00\x00\x3e\x00\x00\x00"s, "application/vnd.ms-cab-compressed"},
           {"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n"s, "application/pdf"},
           {"SQLite format 3\0"s, "application/vnd.sqlite3"},
           {"wOFF\x00\x01\x00\x00\x00\x00\x10\x00"s, "font/woff"},
           {"wOF2\x00\x01\x00\x00\x00\x00\x10\x00"s, "font/woff2"},
           {"OTTO\x00\x0a\x00\x80\x00\x03"s, "font/otf"},
           {"ttcf\x00\x01\x00\x00\x00\x00\x00\x02"s, "font/collection"},
           {"\x7F"
            "ELF\2\1\1\0"s,
            "application/x-executable"},
           {pe, "application/vnd.microsoft.portable-executable"},
           {"dex\n035\x00\x12\x34"s, "application/vnd.android.dex"},
           {"  <?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
           {"<?xml version=\"1.0\"?><root/>", "text/xml"},
           {"<!DOCTYPE HTML><html>", "text/html"},
       }) {
    // Comparing against an optional makes an unrecognised type an ordinary failure with a label,
    // without reading an empty result.
    EXPECT_EQ(sniff_mime_type(c.bytes), std::optional<std::string_view>(c.expected)) << c.expected;
  }
}

// Text that starts like a signature stays text (typed by its extension, and scanned).
TEST(SniffMimeTypeTest, TextNeverMatchesABinarySignature) {
  // 257 spaces put the word "ustar" of the row below exactly where a tar header has its magic,
  // though the content is plain text.
  std::string long_line(257, ' ');
  // The rows share printable letters with a signature but go on as text where a real file has
  // binary fields, so a match on the letters alone would fail here. The "# README" row ends in a
  // lone \xC3, the first half of a two-byte UTF-8 character, as when text is cut at a buffer's
  // end. Empty input has no type either.
  for (const std::string& text : {"GIF89a is the format of the logo\n"s,
                                  "GIF87a\n"s,
                                  "RIFF1234WEBPVP8 notes\n"s,
                                  "RIFF1234WAVEfmt \n"s,
                                  "RIFF1234AVI LIST\n"s,
                                  "FORM1234AIFFCOMM\n"s,
                                  "8BPS\n"s,
                                  "ID3 tags are read first\n"s,
                                  "fLaC\n"s,
                                  "OggS pages\n"s,
                                  "MThd\n"s,
                                  "#!AMR\n"s,
                                  "1234ftypisom\n"s,
                                  "BZh91AY&SY\n"s,
                                  "!<arch>\nnotes\n"s,
                                  "!<arch>\ndebian\n"s,
                                  "MSCF\n"s,
                                  "%PDF-1.7 notes\n"s,
                                  "{\\rtf1 notes}\n"s,
                                  "%!PS-Adobe-3.0\n"s,
                                  "wOFF\n"s,
                                  "wOF2\n"s,
                                  "OTTO\n"s,
                                  "ttcf\n"s,
                                  "dex\n035 \n"s,
                                  "BMW service notes\n"s,
                                  "MZ is a name\n"s,
                                  long_line + "ustar  notes\n",
                                  "# README\n\xC3\xA9t\xC3"s,
                                  ""s}) {
    EXPECT_EQ(sniff_mime_type(text), std::nullopt) << text;
  }
}

// Office types need their own parts at the start of the archive: a plain archive that
// merely holds "word/", "xl/" or "ppt/" somewhere stays a plain archive.
TEST(SniffMimeTypeTest, ZipContainersAreTypedByTheirLeadingMembers) {
  TempDir dir;
  // The members are listed in the order they are written, and the order matters: the same
  // "word/document.xml" counts after the package parts but not after "notes.txt".
  struct Case {
    std::vector<std::string> members;
    std::string_view expected;
  };
  constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  constexpr std::string_view kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  constexpr std::string_view kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  int n = 0;
  // The first three rows show that "[Content_Types].xml" and "_rels/.rels" may come in either
  // order and that "docProps/" may stand before the deciding folder. In the plain archives the
  // telling names are in the wrong place: "proj/keyword/" contains "word/" only as part of a
  // longer name, and "src/word/" and "docs/META-INF/" do not begin with the folder that counts.
  for (const auto& c : std::initializer_list<Case>{
           {{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}, kDocx},
           {{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "xl/workbook.xml"}, kXlsx},
           {{"_rels/.rels", "[Content_Types].xml", "ppt/presentation.xml"}, kPptx},
           {{"META-INF/", "META-INF/MANIFEST.MF", "Main.class"}, "application/java-archive"},
           {{"proj/keyword/list.txt", "proj/xl/a.txt"}, "application/zip"},
           {{"notes.txt", "word/document.xml"}, "application/zip"},
           {{"[Content_Types].xml", "src/word/x.txt"}, "application/zip"},
           {{"docs/META-INF/MANIFEST.MF"}, "application/zip"},
       }) {
    const auto path = dir / ("c" + std::to_string(n++) + ".zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer.has_value());
    // Every member has the same content, so only names and their order can tell the cases apart.
    for (const std::string& member : c.members) ASSERT_TRUE(writer->add_bytes(member, "<x/>").has_value());
    // The archive has to be finished before detection opens it, as a zip file's directory is
    // written at the end.
    ASSERT_TRUE(writer->finish().has_value());
    EXPECT_EQ(detect_mime_type(path).value(), c.expected) << c.members.front();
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
  // A signature beats the extension, so PNG bytes in "notes.txt" are image/png. Extensions ignore
  // case: "main.TS" gets video/mp2t and still counts as text. The name ".env" is all stem and has
  // no extension, so it is not text, while "prod.env" is. Empty files have nothing to sniff and go
  // by name alone.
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
           {"letter.rtf", "{\\rtf1\\ansi Hello}", "application/rtf", false},
           {"notes.txt", "ID3 tags come first\n", "text/plain", true},
       }) {
    auto path = dir.write(c.name, c.content);
    auto mime = detect_mime_type(path);
    ASSERT_TRUE(mime.has_value()) << c.name;
    EXPECT_EQ(*mime, c.mime) << c.name;
    // Passes the detected type and the path together, because a file such as "prod.env" is
    // octet-stream by type and text only by its extension.
    EXPECT_EQ(is_text_type(*mime, path), c.is_text) << c.name;
  }
}

TEST(DetectMimeTypeTest, SniffsOnlyTheFirst8192Bytes) {
  TempDir dir;
  // The window covers offsets 0 to 8191, so the PNG signature starts at the first byte beyond it.
  // What remains is the fallback type.
  auto path = dir.write("late.bin", std::string(8'192, ' ') + testing::png_bytes());
  EXPECT_EQ(detect_mime_type(path).value(), "application/octet-stream");
}

TEST(DetectMimeTypeTest, RefusesLinksMissingAndSpecialFiles) {
  TempDir dir;
  auto target = dir.write("real.png", testing::png_bytes());
  // The link leads to a valid PNG, so a refusal can only be due to the link itself.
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
  // The public code is the same as for the FIFO; the internal cause keeps the details of the
  // failure.
  EXPECT_TRUE(missing.error().internal_cause().has_value());
}

TEST(IsTextTypeTest, MimeRuleFirstThenTwentyExtensions) {
  struct Case {
    std::string_view mime;
    std::string_view path;
    bool expected;
  };
  // Rows with the path "x" have no extension, so the type alone decides. The type is matched with
  // case, so "Text/plain" fails, but the extension is not: "x.PS1" passes. Only the last extension
  // counts, so "x.txt.bak" is not text.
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
