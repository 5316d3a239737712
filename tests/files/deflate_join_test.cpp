#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "files/deflate_join.h"

namespace kestrum {
namespace {

std::string inflate_all(const std::string& deflated, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "<init failed>";
  std::string out(size + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return whole ? out : "<inflate failed>";
}

std::string deflated(const std::string& bytes, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(compressor, bytes.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// Pieces of every block kind (stored, fixed and dynamic codes, codes longer than ten bits)
// and every bit position a stream can end at.
std::vector<std::string> pieces(std::mt19937& random) {
  std::vector<std::string> made;
  std::string text;
  while (text.size() < 200'000) text += "line " + std::to_string(text.size() % 977) + " of some source text;\n";
  made.push_back(text);
  std::string noise(150'000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  made.push_back(noise);
  // Skewed bytes give long, uneven codes.
  std::geometric_distribution<int> skewed(0.08);
  std::string skew(300'000, '\0');
  for (char& c : skew) c = static_cast<char>(std::min(skewed(random), 255));
  made.push_back(skew);
  made.push_back(text.substr(0, 40) + noise.substr(0, 2000) + text.substr(0, 5000));
  for (std::size_t size = 0; size < 24; ++size) made.push_back(noise.substr(size * 7, size));
  return made;
}

// Pieces deflated apart and made joinable read back as one stream, whatever the level
// (0 gives stored blocks only) and the order of the pieces.
TEST(DeflateJoinTest, JoinedPiecesInflateAsOneStream) {
  std::mt19937 random(11);
  const std::vector<std::string> made = pieces(random);
  for (int level : {0, 1, 6, 12}) {
    for (int round = 0; round < 6; ++round) {
      std::vector<std::size_t> order(made.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      order.resize(3 + static_cast<std::size_t>(round) * 4);
      std::string expected;
      std::string joined;
      for (std::size_t n = 0; n < order.size(); ++n) {
        const std::string& bytes = made[order[n]];
        std::string piece = deflated(bytes, level);
        if (n + 1 < order.size()) {
          ASSERT_TRUE(make_joinable(piece)) << level << " " << order[n];
        }
        expected += bytes;
        joined += piece;
      }
      ASSERT_EQ(inflate_all(joined, expected.size()), expected) << level << " " << round;
    }
  }
}

TEST(DeflateJoinTest, BytesThatAreNotOneWholeStreamAreLeftAlone) {
  std::mt19937 random(5);
  const std::string whole = deflated(pieces(random).front(), 6);
  for (std::string bad : {std::string(), whole.substr(0, whole.size() / 2), whole + "x", std::string("\x07\x00", 2),
                          std::string("\x00\x05\x00\x00\x00", 5)}) {
    const std::string before = bad;
    EXPECT_FALSE(make_joinable(bad));
    EXPECT_EQ(bad, before);
  }
}

// Streams cut short inside a block of codes: past the end the walk reads zero bits, which
// skewed data's code decodes as its most frequent literal. Each must be refused, and soon.
TEST(DeflateJoinTest, StreamsCutInsideABlockAreRefusedAndTheWalkEnds) {
  std::mt19937 random(3);
  std::vector<std::string> cut;
  for (const std::string& bytes : pieces(random)) {
    const std::string whole = deflated(bytes, 6);
    if (whole.size() < 64) continue;
    for (const std::size_t keep : {whole.size() / 3, whole.size() / 2, whole.size() - 9}) cut.push_back(whole.substr(0, keep));
  }
  ASSERT_FALSE(cut.empty());
  // A walk that never ends cannot be stopped from here: the program ends with the failure.
  std::promise<std::vector<bool>> answers;
  auto answered = answers.get_future();
  std::thread([cut, answers = std::move(answers)]() mutable {
    std::vector<bool> joinable;
    for (std::string bytes : cut) joinable.push_back(make_joinable(bytes));
    answers.set_value(joinable);
  }).detach();
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::cerr << "make_joinable did not return on a stream cut short\n";
    std::_Exit(1);
  }
  const std::vector<bool> joinable = answered.get();
  for (std::size_t i = 0; i < joinable.size(); ++i) EXPECT_FALSE(joinable[i]) << i;
}

}  // namespace
}  // namespace kestrum
