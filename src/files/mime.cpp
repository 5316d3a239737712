#include "files/mime.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/unicode.h"
#include "files/file_names.h"
#include "files/user_file.h"

namespace kestrum {
namespace {

using namespace std::string_view_literals;

bool at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

bool starts_with_ascii_case(std::string_view bytes, std::string_view lower) {
  if (bytes.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = bytes[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

// ISO media files carry a "ftyp" box whose major brand names the format.
std::optional<std::string_view> sniff_iso_media(std::string_view b) {
  // The box's size comes first, big-endian, and a file-type box is small.
  if (!at(b, 4, "ftyp") || b.size() < 12 || !at(b, 0, "\0\0"sv)) return std::nullopt;
  std::string_view brand = b.substr(8, 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return "image/heic";
  if (brand == "mif1" || brand == "msf1") return "image/heif";
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
  if (brand.starts_with("3g")) return "video/3gpp";
  if (brand == "crx ") return "image/x-canon-cr3";
  return "video/mp4";
}

// The names of the members whose local headers lie in `b`, from the start, in order. A
// member whose sizes follow its data (a data descriptor) ends the walk.
std::vector<std::string_view> leading_member_names(std::string_view b) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (at + 30 <= b.size() && b.compare(at, 4, "PK\3\4") == 0) {
    const std::uint32_t flags = little_endian(b, at + 6, 2);
    const std::uint32_t compressed = little_endian(b, at + 18, 4);
    const std::size_t name_size = little_endian(b, at + 26, 2);
    const std::size_t extra_size = little_endian(b, at + 28, 2);
    if (at + 30 + name_size > b.size()) break;
    names.push_back(b.substr(at + 30, name_size));
    if ((flags & 0x08) != 0) break;
    at += 30 + name_size + extra_size + compressed;
  }
  return names;
}

// ZIP containers of office and book formats name themselves by their first members: an
// OpenDocument or EPUB file starts with its "mimetype" member; an Office Open XML package
// with its content-type list or relationships, then its own parts, the first of which tells
// a document from a workbook or a presentation. Member names further in, or bytes that
// merely look like a name, never decide.
std::string_view sniff_zip(std::string_view b) {
  const std::vector<std::string_view> names = leading_member_names(b);
  if (!names.empty() && names.front() == "mimetype") {
    std::string_view rest = b.substr(30 + names.front().size() + little_endian(b, 28, 2));
    for (std::string_view type :
         {"application/epub+zip"sv, "application/vnd.oasis.opendocument.text"sv,
          "application/vnd.oasis.opendocument.spreadsheet"sv, "application/vnd.oasis.opendocument.presentation"sv}) {
      if (rest.starts_with(type)) return type;
    }
  }
  if (!names.empty() && (names.front() == "[Content_Types].xml" || names.front() == "_rels/.rels")) {
    for (std::string_view name : names) {
      if (name.starts_with("word/")) return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
      if (name.starts_with("xl/")) return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
      if (name.starts_with("ppt/")) return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
      const bool package_part = name == "[Content_Types].xml" || name.starts_with("_rels/") ||
                                name.starts_with("docProps/") || name.starts_with("customXml/");
      if (!package_part) break;
    }
  }
  for (std::string_view name : names) {
    if (name == "META-INF/MANIFEST.MF") return "application/java-archive";
    if (name != "META-INF/") break;
  }
  return "application/zip";
}

// The start of a character that the end of the head cut off.
bool is_cut_character(std::string_view tail) {
  const auto lead = static_cast<unsigned char>(tail[0]);
  const std::size_t needed = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (needed == 0 || tail.size() >= needed) return false;
  return std::ranges::all_of(tail.substr(1), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

// Text as far as the sniffer can tell: UTF-8 (a character cut at the end of the head
// allowed) without NUL or the control characters text files do not hold.
bool looks_like_text(std::string_view b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const auto c = static_cast<unsigned char>(b[at]);
    if (c < 0x80) {
      const bool allowed_control = (c >= 0x09 && c <= 0x0D) || c == 0x1B;
      if ((c < 0x20 && !allowed_control) || c == 0x7F) return false;
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(b.substr(at));
    if (length == 0) return is_cut_character(b.substr(at));
    at += length;
  }
  return true;
}

std::optional<std::string_view> sniff_markup(std::string_view b) {
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  while (!b.empty() && (b.front() == ' ' || b.front() == '\t' || b.front() == '\r' || b.front() == '\n')) {
    b.remove_prefix(1);
  }
  if (b.starts_with("<?xml")) {
    return b.find("<svg") != std::string_view::npos ? "image/svg+xml"sv : "text/xml"sv;
  }
  if (b.starts_with("<svg")) return "image/svg+xml";
  if (starts_with_ascii_case(b, "<!doctype html") || starts_with_ascii_case(b, "<html")) return "text/html";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sniff_mime_type(std::string_view b) {
  // Many signatures are short runs of letters ("ID3", "OggS", "%PDF-") that a text file
  // may begin with. The formats behind them hold bytes text never does, so a head that
  // reads as text is only ever typed as markup (or by its extension). The checks below
  // still look past each signature where the format allows.
  if (looks_like_text(b)) return sniff_markup(b);
  // Pictures.
  if (at(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return "image/gif";
  if (at(b, 0, "RIFF") && at(b, 8, "WEBP")) return "image/webp";
  // "BM" alone is too weak: the four reserved bytes must be zero as well.
  if (at(b, 0, "BM") && at(b, 6, "\0\0\0\0"sv) && b.size() >= 14) return "image/bmp";
  if (at(b, 0, "\0\0\1\0"sv) && b.size() >= 6 && b[4] != 0) return "image/vnd.microsoft.icon";
  if (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv)) return "image/tiff";
  if (at(b, 0, "8BPS\0"sv) && b.size() >= 6 && (b[5] == 1 || b[5] == 2)) return "image/vnd.adobe.photoshop";
  if (at(b, 0, "\0\0\0\x0CjXL \r\n\x87\n"sv) || at(b, 0, "\xFF\x0A")) return "image/jxl";
  // Audio.
  // Version 2.2 to 2.4, then a size of four 7-bit bytes.
  if (at(b, 0, "ID3") && b.size() >= 10 && b[3] >= 2 && b[3] <= 4 &&
      std::ranges::all_of(b.substr(6, 4), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; })) {
    return "audio/mpeg";
  }
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xF6) == 0xF2) {
    return "audio/mpeg";
  }
  // The stream-info block of 34 bytes comes first.
  if (at(b, 0, "fLaC") && b.size() >= 8 && (b[4] & 0x7F) == 0 && at(b, 5, "\0\0\x22"sv)) return "audio/flac";
  if (at(b, 0, "OggS\0"sv)) return "audio/ogg";  // stream structure version 0
  if (at(b, 0, "RIFF") && at(b, 8, "WAVE")) return "audio/wav";
  if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC"))) return "audio/aiff";
  if (at(b, 0, "MThd\0\0\0\x06"sv)) return "audio/midi";
  if (at(b, 0, "#!AMR")) return "audio/amr";
  // Video and ISO media.
  if (auto iso = sniff_iso_media(b)) return iso;
  if (at(b, 0, "\x1A\x45\xDF\xA3")) {
    return b.find("webm") != std::string_view::npos ? "video/webm"sv : "video/x-matroska"sv;
  }
  if (at(b, 0, "RIFF") && at(b, 8, "AVI ")) return "video/x-msvideo";
  if (at(b, 0, "FLV\x01")) return "video/x-flv";
  if (at(b, 0, "\0\0\1\xBA"sv) || at(b, 0, "\0\0\1\xB3"sv)) return "video/mpeg";
  if (at(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return "video/x-ms-asf";
  // Archives.
  if (at(b, 0, "PK\3\4") || at(b, 0, "PK\5\6") || at(b, 0, "PK\7\x08")) return sniff_zip(b);
  if (at(b, 0, "\x1F\x8B")) return "application/gzip";
  if (at(b, 0, "BZh") && b.size() >= 10 && b[3] >= '1' && b[3] <= '9' &&
      (at(b, 4, "1AY&SY") || at(b, 4, "\x17rE8P\x90"))) {
    return "application/x-bzip2";
  }
  if (at(b, 0,
         "\xFD"
         "7zXZ\0"sv))
    return "application/x-xz";
  if (at(b, 0, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
  if (at(b, 0, "Rar!\x1A\x07")) return "application/vnd.rar";
  if (at(b, 257, "ustar")) return "application/x-tar";
  if (at(b, 0, "\x28\xB5\x2F\xFD")) return "application/zstd";
  if (at(b, 0, "\x04\x22\x4D\x18")) return "application/x-lz4";
  if (at(b, 0, "!<arch>\ndebian")) return "application/vnd.debian.binary-package";
  if (at(b, 0, "!<arch>\n")) return "application/x-archive";
  if (at(b, 0, "\xED\xAB\xEE\xDB")) return "application/x-rpm";
  if (at(b, 0, "MSCF\0\0\0\0"sv)) return "application/vnd.ms-cab-compressed";
  // Documents and data.
  if (at(b, 0, "%PDF-")) return "application/pdf";
  if (at(b, 0, "{\\rtf")) return "application/rtf";
  if (at(b, 0, "%!PS")) return "application/postscript";
  if (at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
  if (at(b, 0, "SQLite format 3\0"sv)) return "application/vnd.sqlite3";
  // Fonts.
  if (at(b, 0, "wOFF") && b.size() >= 8) return "font/woff";
  if (at(b, 0, "wOF2") && b.size() >= 8) return "font/woff2";
  if (at(b, 0, "\0\1\0\0\0"sv)) return "font/ttf";
  if (at(b, 0, "OTTO\0"sv)) return "font/otf";  // fewer than 256 tables
  if (at(b, 0, "ttcf\0"sv)) return "font/collection";
  // Executables.
  if (at(b, 0,
         "\x7F"
         "ELF"))
    return "application/x-executable";
  if (at(b, 0, "MZ") && b.size() >= 64) {
    std::uint32_t pe_offset = little_endian(b, 0x3C, 4);
    if (pe_offset <= b.size() - 4 && at(b, pe_offset, "PE\0\0"sv)) {
      return "application/vnd.microsoft.portable-executable";
    }
  }
  if (at(b, 0, "\xFE\xED\xFA\xCE") || at(b, 0, "\xFE\xED\xFA\xCF") || at(b, 0, "\xCE\xFA\xED\xFE") ||
      at(b, 0, "\xCF\xFA\xED\xFE")) {
    return "application/x-mach-binary";
  }
  if (at(b, 0, "\0asm"sv)) return "application/wasm";
  if (at(b, 0, "\xCA\xFE\xBA\xBE")) return "application/java-vm";
  if (at(b, 0, "dex\n") && b.size() >= 8 && b[7] == '\0') return "application/vnd.android.dex";
  return sniff_markup(b);
}

Result<std::string> detect_mime_type(const std::filesystem::path& path) {
  const OpenedFile opened = KESTRUM_TRY(open_regular_file(path));
  return detect_mime_type(opened, path);
}

Result<std::string> detect_mime_type(const OpenedFile& opened, const std::filesystem::path& path) {
  std::array<char, kMimeSniffBytes> head;
  // One read, as the sniffing rule says: a short read sniffs fewer bytes.
  const std::size_t got = KESTRUM_TRY(read_some(opened.fd.get(), head.data(), head.size(), path));
  if (auto sniffed = sniff_mime_type(std::string_view(head.data(), got))) {
    return std::string(*sniffed);
  }
  return std::string(mime_type_from_extension(path).value_or("application/octet-stream"));
}

bool is_text_type(std::string_view mime_type, const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 5> kTextTypes = {"image/svg+xml", "application/xml", "application/json",
                                                                 "application/x-yaml", "application/javascript"};
  static constexpr std::array<std::string_view, 20> kTextExtensions = {
      "h",   "md",  "rs",  "ts",  "js",  "sh",  "py",  "go",   "cs",   "tsx",
      "jsx", "yml", "env", "log", "sql", "ps1", "cpp", "toml", "yaml", "java"};
  if (mime_type.starts_with("text/")) return true;
  if (std::ranges::find(kTextTypes, mime_type) != kTextTypes.end()) return true;
  auto extension = file_extension(path);
  if (!extension) return false;
  *extension = ascii_lowercase(*extension);
  return std::ranges::find(kTextExtensions, *extension) != kTextExtensions.end();
}

}  // namespace kestrum
