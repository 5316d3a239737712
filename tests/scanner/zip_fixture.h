// Real ZIP files for the archive tests, written with libzip or, for shapes libzip will
// not write (a member whose header understates its size), byte by byte.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrum::testing {

struct ZipMember {
  enum class Kind { kFile, kDirectory, kSymlink };
  std::string name;
  std::string content;  // for a link: its target
  Kind kind = Kind::kFile;
  bool encrypted = false;
};

// Members under 4 KiB are stored, larger ones deflated. Throws std::runtime_error
// when libzip refuses.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// One deflated member named `name` whose header records `declared_size` bytes and whose
// data inflates to `zero_count` zero bytes. With `directory_entries` > 1 the central
// directory lists that many members ("1-" `name`, "2-" `name`, ...) that all point at the
// same data.
void write_zip_bomb(const std::filesystem::path& path, const std::string& name, std::uint32_t declared_size,
                    std::uint64_t zero_count, std::uint32_t directory_entries = 1);

}  // namespace kestrum::testing
