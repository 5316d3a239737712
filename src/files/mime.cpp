#include "files/mime.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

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

std::uint32_t little_endian_32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

// ISO media files carry a "ftyp" box whose major brand names the format.
std::optional<std::string_view> sniff_iso_media(std::string_view b) {
  if (!at(b, 4, "ftyp") || b.size() < 12) return std::nullopt;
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

// ZIP containers of office and book formats name themselves near the start.
std::string_view sniff_zip(std::string_view b) {
  if (at(b, 30, "mimetype")) {
    std::string_view rest = b.substr(38);
    if (rest.starts_with("application/epub+zip")) return "application/epub+zip";
    if (rest.starts_with("application/vnd.oasis.opendocument.text")) return "application/vnd.oasis.opendocument.text";
    if (rest.starts_with("application/vnd.oasis.opendocument.spreadsheet")) {
      return "application/vnd.oasis.opendocument.spreadsheet";
    }
    if (rest.starts_with("application/vnd.oasis.opendocument.presentation")) {
      return "application/vnd.oasis.opendocument.presentation";
    }
  }
  if (b.find("word/") != std::string_view::npos) {
    return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  }
  if (b.find("xl/") != std::string_view::npos) {
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  }
  if (b.find("ppt/") != std::string_view::npos) {
    return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  }
  if (b.find("META-INF/MANIFEST.MF") != std::string_view::npos) return "application/java-archive";
  return "application/zip";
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
  // Pictures.
  if (at(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return "image/gif";
  if (at(b, 0, "RIFF") && at(b, 8, "WEBP")) return "image/webp";
  // "BM" alone is too weak: the four reserved bytes must be zero as well.
  if (at(b, 0, "BM") && at(b, 6, "\0\0\0\0"sv) && b.size() >= 14) return "image/bmp";
  if (at(b, 0, "\0\0\1\0"sv) && b.size() >= 6 && b[4] != 0) return "image/vnd.microsoft.icon";
  if (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv)) return "image/tiff";
  if (at(b, 0, "8BPS")) return "image/vnd.adobe.photoshop";
  if (at(b, 0, "\0\0\0\x0CjXL \r\n\x87\n"sv) || at(b, 0, "\xFF\x0A")) return "image/jxl";
  // Audio.
  if (at(b, 0, "ID3")) return "audio/mpeg";
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xF6) == 0xF2) {
    return "audio/mpeg";
  }
  if (at(b, 0, "fLaC")) return "audio/flac";
  if (at(b, 0, "OggS")) return "audio/ogg";
  if (at(b, 0, "RIFF") && at(b, 8, "WAVE")) return "audio/wav";
  if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC"))) return "audio/aiff";
  if (at(b, 0, "MThd")) return "audio/midi";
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
  if (at(b, 0, "BZh")) return "application/x-bzip2";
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
  if (at(b, 0, "MSCF")) return "application/vnd.ms-cab-compressed";
  // Documents and data.
  if (at(b, 0, "%PDF-")) return "application/pdf";
  if (at(b, 0, "{\\rtf")) return "application/rtf";
  if (at(b, 0, "%!PS")) return "application/postscript";
  if (at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
  if (at(b, 0, "SQLite format 3\0"sv)) return "application/vnd.sqlite3";
  // Fonts.
  if (at(b, 0, "wOFF")) return "font/woff";
  if (at(b, 0, "wOF2")) return "font/woff2";
  if (at(b, 0, "\0\1\0\0\0"sv)) return "font/ttf";
  if (at(b, 0, "OTTO")) return "font/otf";
  if (at(b, 0, "ttcf")) return "font/collection";
  // Executables.
  if (at(b, 0,
         "\x7F"
         "ELF"))
    return "application/x-executable";
  if (at(b, 0, "MZ") && b.size() >= 64) {
    std::uint32_t pe_offset = little_endian_32(b, 0x3C);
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
  if (at(b, 0, "dex\n")) return "application/vnd.android.dex";
  return sniff_markup(b);
}

Result<std::string> detect_mime_type(const std::filesystem::path& path) {
  auto opened = KESTRUM_TRY(open_regular_file(path));
  std::array<char, kMimeSniffBytes> head{};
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
