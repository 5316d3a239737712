#include <gtest/gtest.h>
#include <zlib.h>

#include "core/error_catalogue.h"
#include "files/entry_compressor.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

std::string inflate_raw(const std::string& deflated, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "<init failed>";
  std::string out(size, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  return status == Z_STREAM_END && stream.avail_out == 0 ? out : "<inflate failed>";
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// More input than the in-flight window, waited for in order and never released: every
// wait must still end, with or without workers, and all give the same bytes.
TEST(EntryCompressorTest, EveryWaitEndsWithoutReleasesAndOutputIsTheSame) {
  testing::TempDir dir;
  std::vector<std::string> contents;
  for (int i = 0; i < 10; ++i) {
    std::string text;
    while (text.size() < kDeflateAheadMaxEntryBytes)
      text += "entry " + std::to_string(i) + " line " + std::to_string(text.size()) + "\n";
    text.resize(kDeflateAheadMaxEntryBytes);
    contents.push_back(std::move(text));
  }
  auto file = dir.write("on-disk.txt", contents[4]);

  std::vector<std::string> first_run;
  for (unsigned threads : {0u, 3u}) {
    std::vector<EntryInput> inputs;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      if (i == 4) {
        inputs.push_back({.path = file, .bytes = {}, .size_hint = contents[i].size()});
      } else {
        inputs.push_back({.path = {}, .bytes = contents[i], .size_hint = contents[i].size()});
      }
    }
    inputs.push_back({.path = dir / "missing.txt", .bytes = {}, .size_hint = 1});
    inputs.push_back({.path = {}, .bytes = "", .size_hint = 0});
    EntryCompressor compressor(std::move(inputs), threads);

    std::vector<std::string> deflated;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      auto entry = compressor.wait(i);
      ASSERT_TRUE(entry.has_value()) << threads << " " << i << " " << entry.error().debug_string();
      EXPECT_EQ((*entry)->size, contents[i].size());
      EXPECT_EQ((*entry)->deflated_size, (*entry)->deflated.size());
      EXPECT_EQ((*entry)->crc, crc_of(contents[i])) << i;
      EXPECT_EQ(inflate_raw((*entry)->deflated, contents[i].size()), contents[i]) << i;
      deflated.push_back((*entry)->deflated);
    }
    auto missing = compressor.wait(contents.size());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), errors::kIoError);
    auto empty = compressor.wait(contents.size() + 1);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)->size, 0u);
    EXPECT_EQ(inflate_raw((*empty)->deflated, 0), "");

    if (first_run.empty()) {
      first_run = std::move(deflated);
    } else {
      EXPECT_EQ(deflated, first_run);
    }
  }
}

// Dropped after a failure in the middle, with workers held back by the full window.
TEST(EntryCompressorTest, DestroyingItEarlyDoesNotHang) {
  std::string text(kDeflateAheadMaxEntryBytes, 'q');
  std::vector<EntryInput> inputs;
  inputs.push_back({.path = "/nonexistent/kestrum/missing", .bytes = {}, .size_hint = 1});
  for (int i = 0; i < 12; ++i) inputs.push_back({.path = {}, .bytes = text, .size_hint = text.size()});
  EntryCompressor compressor(std::move(inputs), 4);
  EXPECT_FALSE(compressor.wait(0).has_value());
  EXPECT_TRUE(compressor.wait(1).has_value());
}

}  // namespace
}  // namespace kestrum
