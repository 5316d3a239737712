#include "zip_fixture.h"

#include <zip.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace kestrum::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  auto refuse = [&](const std::string& what) {
    const std::string message = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(message);
  };
  for (const ZipMember& member : members) {
    if (member.kind == ZipMember::Kind::kDirectory) {
      if (zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) refuse("zip_dir_add");
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    if (source == nullptr) refuse("zip_source_buffer");
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      refuse("zip_file_add");
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Small members are stored: thousands of deflate streams are slow under the
    // sanitizers, and larger members still go through decompression.
    if (member.content.size() < 4096 && zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) != 0) {
      refuse("zip_set_file_compression");
    }
    if (member.kind == ZipMember::Kind::kSymlink &&
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, 0120777U << 16) != 0) {
      refuse("zip_file_set_external_attributes");
    }
    if (member.encrypted && zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, "secret") != 0) {
      refuse("zip_file_set_encryption");
    }
  }
  if (zip_close(archive) != 0) refuse("zip_close");
}

namespace {

// Deflate bits go out least significant first; Huffman codes most significant first.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1U);
  }
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1U);
  }
  std::string finish() {
    if (used_ > 0) out_.push_back(static_cast<char>(current_));
    return out_;
  }

 private:
  void put(std::uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint32_t current_ = 0;
  int used_ = 0;
};

// One fixed-Huffman block: a literal zero, then copies of 258 bytes at distance 1.
std::string deflate_zeros(std::uint64_t zero_count) {
  BitWriter writer;
  writer.bits(1, 1);     // final block
  writer.bits(1, 2);     // fixed Huffman codes
  writer.code(0x30, 8);  // literal 0
  std::uint64_t written = 1;
  while (written + 258 <= zero_count) {
    writer.code(0xC5, 8);  // length 258 (code 285)
    writer.code(0, 5);     // distance 1
    written += 258;
  }
  while (written < zero_count) {
    writer.code(0x30, 8);
    ++written;
  }
  writer.code(0, 7);  // end of block
  return writer.finish();
}

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

}  // namespace

void write_zip_bomb(const std::filesystem::path& path, const std::string& name, std::uint32_t declared_size,
                    std::uint64_t zero_count, std::uint32_t directory_entries) {
  const std::string data = deflate_zeros(zero_count);
  const auto compressed = static_cast<std::uint32_t>(data.size());
  const std::uint32_t crc = 0;  // never reached: the reader stops long before the end
  // The fields the local header and the directory record share, from "version needed"
  // to "extra field length": deflate, 1980-01-01, the understated size.
  auto shared_fields = [&](std::string& out, const std::string& member) {
    for (const std::uint32_t field : {20U, 0U, 8U, 0U, 0x21U}) put16(out, field);
    for (const std::uint32_t field : {crc, compressed, declared_size}) put32(out, field);
    put16(out, static_cast<std::uint32_t>(member.size()));
    put16(out, 0);
  };
  std::string zip;
  put32(zip, 0x04034b50);
  shared_fields(zip, name);
  zip += name;
  zip += data;
  const auto directory_offset = static_cast<std::uint32_t>(zip.size());
  for (std::uint32_t i = 0; i < directory_entries; ++i) {
    const std::string member = directory_entries == 1 ? name : std::to_string(i + 1) + "-" + name;
    put32(zip, 0x02014b50);
    put16(zip, (3U << 8) | 20U);  // made on Unix
    shared_fields(zip, member);
    put16(zip, 0);  // comment length
    put16(zip, 0);  // disk
    put16(zip, 0);  // internal attributes
    put32(zip, 0100644U << 16);
    put32(zip, 0);  // local header offset
    zip += member;
  }
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory_offset;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, directory_entries);
  put16(zip, directory_entries);
  put32(zip, directory_size);
  put32(zip, directory_offset);
  put16(zip, 0);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kestrum::testing
