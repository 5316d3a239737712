#include "scanner/archive_scan.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include <zip.h>

#include "core/error_catalogue.h"
#include "core/safe_open.h"
#include "core/unicode.h"
#include "files/file_names.h"
#include "scanner/saturating.h"
#include "scanner/text_scan.h"

namespace kestrum {
namespace {

constexpr std::uint64_t kMaxArchiveEntries = 10'000;
// Member text read and scanned per archive, all members together.
constexpr std::uint64_t kArchiveTextBudgetBytes = 10'485'760;
// One byte past the budget tells a member that is too large from one that fits.
constexpr std::uint64_t kArchiveMemberReadCap = kArchiveTextBudgetBytes + 1;
// Bytes inflated per archive, all members together, whatever their headers claim: the
// whole text budget and one member that overran it. Without it, thousands of members
// that understate their size could each inflate a full member cap.
constexpr std::uint64_t kArchiveInflateAllowance = kArchiveTextBudgetBytes + kArchiveMemberReadCap;

constexpr std::array<std::string_view, 42> kArchiveTextExtensions{
    "c",   "h",   "md",  "js",   "ts",   "rs",   "py",   "go",   "kt",   "cs",   "rb",   "sh",    "txt",    "yml",
    "xml", "csv", "env", "ini",  "log",  "jsx",  "tsx",  "css",  "htm",  "kts",  "cpp",  "hpp",   "php",    "zsh",
    "ps1", "sql", "gql", "json", "yaml", "toml", "conf", "scss", "html", "java", "fish", "jsonc", "config", "graphql"};

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using MemberPtr = std::unique_ptr<zip_file_t, MemberCloser>;

AppError archive_scan_failed(std::string cause) {
  return AppError(errors::kArchiveScanFailed, std::string(errors::kArchiveScanFailedMessage), true, std::move(cause));
}

// Opens the ZIP through a descriptor opened without following links.
Result<ArchivePtr> open_archive(const OpenedFile& opened, const std::filesystem::path& path) {
  const int fd = dup(opened.fd.get());
  if (fd < 0) return fail(io_error_from_errno("duplicate archive descriptor", path, errno));
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    const int error_number = errno;
    close(fd);
    return fail(io_error_from_errno("open archive stream", path, error_number));
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    fclose(stream);
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(archive_scan_failed(std::move(cause)));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(archive_scan_failed(std::move(cause)));
  }
  zip_error_fini(&error);
  return ArchivePtr(archive);
}

// Reads to the end of the member but never more than `cap` bytes, whatever the
// header declares: a member may inflate far beyond its recorded size.
Result<std::string> read_member(zip_file_t* member, std::uint64_t cap) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  while (bytes.size() < cap) {
    const auto wanted = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), cap - bytes.size()));
    const zip_int64_t got = zip_fread(member, buffer.data(), wanted);
    if (got < 0) return fail(io_error(std::string("archive member read failed: ") + zip_file_strerror(member)));
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return static_cast<std::uint32_t>(value);
}

std::uint64_t little_endian_64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(little_endian(bytes, at, 4)) |
         (static_cast<std::uint64_t>(little_endian(bytes, at + 4, 4)) << 32);
}

Result<std::string> read_exactly(int fd, std::uint64_t offset, std::size_t size, const std::filesystem::path& path) {
  std::string bytes = KESTRUM_TRY(read_at(fd, offset, size, path));
  if (bytes.size() < size) return fail(archive_scan_failed("the central directory ends early"));
  return bytes;
}

// The members' names exactly as the central directory stores them, in index order. The
// ZIP reader shows a NUL inside a name as a space, which would hide a name cut short.
Result<std::vector<std::string>> raw_member_names(int fd, std::uint64_t file_size, const std::filesystem::path& path) {
  constexpr std::uint64_t kEndRecord = 22;
  if (file_size < kEndRecord) return fail(archive_scan_failed("no end of central directory"));
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndRecord + 0xFFFF + 20);
  const std::string tail = KESTRUM_TRY(read_exactly(fd, file_size - tail_size, tail_size, path));
  // The last end record that fits in the file (a comment may follow it).
  std::size_t end = tail.size() - kEndRecord;
  while (end != std::string::npos && tail.compare(end, 4, "PK\x05\x06") != 0)
    end = end == 0 ? std::string::npos : end - 1;
  if (end == std::string::npos) return fail(archive_scan_failed("no end of central directory"));
  std::uint64_t count = little_endian(tail, end + 10, 2);
  std::uint64_t offset = little_endian(tail, end + 16, 4);
  if (count == 0xFFFF || offset == 0xFFFFFFFF) {
    // ZIP64: the locator just before the end record names the larger record.
    if (end < 20 || tail.compare(end - 20, 4, "PK\x06\x07") != 0) {
      return fail(archive_scan_failed("no ZIP64 end of central directory"));
    }
    const std::uint64_t record_offset = little_endian_64(tail, end - 20 + 8);
    const std::string record = KESTRUM_TRY(read_exactly(fd, record_offset, 56, path));
    if (record.compare(0, 4, "PK\x06\x06") != 0) return fail(archive_scan_failed("bad ZIP64 end record"));
    count = little_endian_64(record, 32);
    offset = little_endian_64(record, 48);
  }
  std::vector<std::string> names;
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string header = KESTRUM_TRY(read_exactly(fd, offset, 46, path));
    if (header.compare(0, 4, "PK\x01\x02") != 0) return fail(archive_scan_failed("bad central directory record"));
    const std::size_t name_size = little_endian(header, 28, 2);
    names.push_back(KESTRUM_TRY(read_exactly(fd, offset + 46, name_size, path)));
    offset += 46 + name_size + little_endian(header, 30, 2) + little_endian(header, 32, 2);
  }
  return names;
}

bool is_unix_symlink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return attributes != 0 && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0xF000) == 0xA000;
}

}  // namespace

bool is_archive_text_extension(std::string_view extension) {
  const std::string lower = ascii_lowercase(extension);
  return std::find(kArchiveTextExtensions.begin(), kArchiveTextExtensions.end(), lower) != kArchiveTextExtensions.end();
}

bool is_safe_member_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.empty()) return true;
  if (name.front() == '/' || name.front() == '\\') return false;
  // A drive prefix ("C:", "C:dir") as a Windows reader would take it.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  std::size_t depth = 0;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(begin, end - begin);
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    begin = end + 1;
  }
  return true;
}

Result<ArchiveScan> inspect_archive(std::string_view draft_id, const std::filesystem::path& path,
                                    std::string_view relative_path) {
  const OpenedFile opened = KESTRUM_TRY(open_regular_file(path));
  ArchivePtr archive = KESTRUM_TRY(open_archive(opened, path));
  ArchiveScan scan;

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(archive_scan_failed(zip_strerror(archive.get())));
  if (static_cast<std::uint64_t>(count) > kMaxArchiveEntries) {
    scan.limitations.push_back("Archive entry limit reached: " + std::string(relative_path) + " (" +
                               std::to_string(kMaxArchiveEntries) + " maximum)");
    scan.skipped_files = static_cast<std::uint64_t>(count);
    return scan;
  }
  const std::vector<std::string> raw_names =
      KESTRUM_TRY(raw_member_names(opened.fd.get(), static_cast<std::uint64_t>(opened.status.st_size), path));
  if (raw_names.size() != static_cast<std::uint64_t>(count)) {
    return fail(archive_scan_failed("the central directory holds another number of members"));
  }

  std::uint64_t budget = kArchiveTextBudgetBytes;
  std::uint64_t inflate_left = kArchiveInflateAllowance;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    MemberPtr member(zip_fopen_index(archive.get(), index, 0));
    if (!member) return fail(archive_scan_failed(zip_strerror(archive.get())));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
      return fail(archive_scan_failed(zip_strerror(archive.get())));
    }
    // Names from old archives may be CP437 (libzip converts those); anything still not
    // UTF-8 is shown with replacement characters.
    const std::string raw_name = utf8_lossy(stat.name);
    if (raw_name.ends_with('/') || raw_name.ends_with('\\')) continue;
    const bool holds_nul = raw_names[index].find('\0') != std::string::npos;
    if (holds_nul || !is_safe_member_name(raw_name)) {
      ++scan.skipped_files;
      scan.limitations.push_back("Unsafe archive path ignored: " + std::string(relative_path));
      continue;
    }
    std::string name = raw_name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::string display = std::string(relative_path) + "::" + name;

    if (is_unix_symlink(archive.get(), index)) {
      ++scan.skipped_files;
      scan.limitations.push_back("Archive symlink ignored: " + display);
      continue;
    }
    const std::optional<std::string> extension = file_extension(std::filesystem::path(name));
    if (!extension || !is_archive_text_extension(*extension)) {
      ++scan.skipped_files;
      continue;
    }
    const auto refuse_for_budget = [&] {
      ++scan.skipped_files;
      scan.limitations.push_back("Archive text scan limit reached: " + display);
    };
    if (budget == 0 || stat.size > budget || inflate_left == 0) {
      refuse_for_budget();
      continue;
    }
    // More than the budget is refused whatever the member cap allows, so reading stops one
    // byte past it; and never past what the archive may still inflate.
    const std::uint64_t wanted = std::min(kArchiveMemberReadCap, budget + 1);
    const bool allowance_binds = inflate_left < wanted;
    const std::string bytes = KESTRUM_TRY(read_member(member.get(), std::min(wanted, inflate_left)));
    inflate_left -= bytes.size();
    // Stopped by the allowance, the member's end was not seen: it is not scanned in part.
    if (bytes.size() > budget || (allowance_binds && inflate_left == 0)) {
      refuse_for_budget();
      continue;
    }
    if (!is_valid_utf8(bytes)) {
      ++scan.skipped_files;
      continue;
    }
    ++scan.scanned_files;
    scan.scanned_bytes = saturating_add(scan.scanned_bytes, bytes.size());
    std::vector<Finding> findings = scan_text(draft_id, display, bytes, false);
    scan.findings.insert(scan.findings.end(), std::make_move_iterator(findings.begin()),
                         std::make_move_iterator(findings.end()));
    budget -= bytes.size();
  }
  return scan;
}

}  // namespace kestrum
