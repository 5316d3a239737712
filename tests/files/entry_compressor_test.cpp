/*
 * Checks that entries deflated piece by piece, with or without worker threads, join into correct
 * streams. An EntryCompressor takes a list of inputs, each a file path or bytes in memory, and
 * wait hands out one piece of one entry at a time. join_pieces plays the writer: it waits for the
 * pieces in order, joins them and may release each one. inflate_raw and crc_of then check the
 * result with zlib alone. The later tests cover the memory window, files that change while they
 * are read, and early destruction.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "core/error_catalogue.h"
#include "files/entry_compressor.h"
#include "files_fixtures.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

// Inflates in a single call into a buffer of exactly the expected size. Failures come back as
// marker texts, so they show up as a mismatch in the caller's comparison.
std::string inflate_raw(const std::string& deflated, std::size_t size) {
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data, without a zlib header or trailing
  // checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return "<init failed>";
  std::string out(size, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  // Z_STREAM_END shows that the joined pieces end in a proper final block, and a full output
  // buffer shows that the data was not shorter than expected.
  return status == Z_STREAM_END && stream.avail_out == 0 ? out : "<inflate failed>";
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Every piece of `entry` in order, joined as the writer joins them.
struct Joined {
  std::string deflated;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::size_t pieces = 0;
};

// Runs until a piece is marked last, so an entry must have at least one piece, even when it is
// empty. An error from wait ends the loop and drops what was joined so far.
Result<Joined> join_pieces(EntryCompressor& compressor, std::size_t entry, bool release) {
  Joined joined;
  for (std::size_t piece = 0;; ++piece) {
    const DeflatedPiece* got = KESTRUM_TRY(compressor.wait(entry, piece));
    joined.deflated += got->deflated;
    // Combining needs the length of the second part, so each piece brings its own size. Starting
    // from crc 0 and size 0, the first step yields the first piece's crc unchanged.
    joined.crc = static_cast<std::uint32_t>(crc32_combine(joined.crc, got->crc, static_cast<z_off_t>(got->size)));
    joined.size += got->size;
    ++joined.pieces;
    // Read before the release below, after which got must not be used.
    const bool last = got->last;
    if (release) compressor.release(entry, piece);
    if (last) return joined;
  }
}

// Entries of one piece and of several, more input than the in-flight window, waited for
// in order and never released: every wait must still end, with or without workers, and
// all give the same bytes; the pieces of an entry join into one stream.
TEST(EntryCompressorTest, EveryWaitEndsWithoutReleasesAndOutputIsTheSame) {
  testing::TempDir dir;
  std::vector<std::string> contents;
  for (int i = 0; i < 10; ++i) {
    // Entries 0, 3, 6 and 9 are about 1000 bytes and take one piece. The others are two and a half
    // pieces plus 7 bytes and take three.
    const std::size_t size = i % 3 == 0 ? 1000 + static_cast<std::size_t>(i) : kDeflatePieceBytes * 5 / 2 + 7;
    std::string text;
    while (text.size() < size) text += "entry " + std::to_string(i) + " line " + std::to_string(text.size()) + "\n";
    text.resize(size);
    contents.push_back(std::move(text));
  }
  // Entry 4 is one of the large ones, so reading a file in several pieces is covered as well.
  auto file = dir.write("on-disk.txt", contents[4]);

  std::vector<std::string> first_run;
  for (unsigned threads : {0u, 3u}) {
    std::vector<EntryInput> inputs;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      if (i == 4) {
        inputs.push_back({.path = file, .bytes = {}});
      } else {
        inputs.push_back({.path = {}, .bytes = contents[i]});
      }
    }
    // The missing file becomes entry 10 and the empty input entry 11, right after the ten
    // contents.
    inputs.push_back({.path = dir / "missing.txt", .bytes = {}});
    inputs.push_back({.path = {}, .bytes = ""});
    EntryCompressor compressor(std::move(inputs), threads);

    std::vector<std::string> deflated;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      auto joined = join_pieces(compressor, i, false);
      ASSERT_TRUE(joined.has_value()) << threads << " " << i << " " << joined.error().debug_string();
      EXPECT_EQ(joined->size, contents[i].size());
      EXPECT_EQ(joined->pieces, contents[i].size() > kDeflatePieceBytes ? 3u : 1u);
      EXPECT_EQ(joined->crc, crc_of(contents[i])) << i;
      EXPECT_EQ(inflate_raw(joined->deflated, contents[i].size()), contents[i]) << i;
      deflated.push_back(joined->deflated);
    }
    auto missing = compressor.wait(contents.size(), 0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), errors::kIoError);
    // An entry after the failed one still works: an error belongs to its own entry. The empty
    // input gives a complete stream that inflates to nothing.
    auto empty = join_pieces(compressor, contents.size() + 1, true);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(inflate_raw(empty->deflated, 0), "");

    // The first pass, without workers, sets the reference; the pass with three workers must match
    // it byte for byte.
    if (first_run.empty()) {
      first_run = std::move(deflated);
    } else {
      EXPECT_EQ(deflated, first_run);
    }
  }
}

// Whatever the sizes in the tree, the compressor holds at most its window of input
// while the writer takes the pieces in order: no entry is held whole.
TEST(EntryCompressorTest, WhatIsHeldStaysWithinTheWindow) {
  testing::TempDir dir;
  std::vector<std::string> contents;
  std::vector<EntryInput> inputs;
  for (int i = 0; i < 6; ++i) {
    // Four full pieces and a remainder of 1 to 6171 bytes, so each entry has five pieces.
    std::string bytes(kDeflatePieceBytes * 4 + 1 + 1234 * static_cast<std::size_t>(i), '\0');
    // A fixed start makes every run use the same bytes, and adding i gives each entry its own.
    // Such noise hardly compresses, so the deflated pieces stay about as large as their input. The
    // state must not be zero, because the shifts below would keep it there.
    std::uint64_t state = 88172645463325252ULL + static_cast<std::uint64_t>(i);
    for (char& c : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    contents.push_back(std::move(bytes));
  }
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (i % 2 == 0) {
      inputs.push_back({.path = dir.write("big-" + std::to_string(i) + ".bin", contents[i]), .bytes = {}});
    } else {
      inputs.push_back({.path = {}, .bytes = contents[i]});
    }
  }
  constexpr unsigned kThreads = 4;
  EntryCompressor compressor(std::move(inputs), kThreads);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    auto joined = join_pieces(compressor, i, true);
    ASSERT_TRUE(joined.has_value()) << i << " " << joined.error().debug_string();
    EXPECT_EQ(joined->pieces, 5u);
    EXPECT_EQ(inflate_raw(joined->deflated, contents[i].size()), contents[i]) << i;
  }
  // Without this check, a counter that never moved would satisfy the upper bound too.
  EXPECT_GT(compressor.most_held_bytes(), 0u);
  EXPECT_LE(compressor.most_held_bytes(), EntryCompressor::window_bytes(kThreads));
  // Keeps the bound meaningful: three times the first entry is about 12 pieces, while the six
  // entries together exceed 24, so the window cannot hold all the input.
  EXPECT_LT(EntryCompressor::window_bytes(kThreads), contents.front().size() * 3);
}

// A file is packed as it was when opened or not at all: one cut while its pieces are read
// fails with IO_ERROR naming it, whichever piece came up short and however many threads
// read them; bytes added meanwhile are left out and the rest packs as it was.
TEST(EntryCompressorTest, AFileCutWhilePackedFailsAndOneThatGrowsPacksAsOpened) {
  constexpr std::size_t kPieces = 6;
  const std::uint64_t piece = kDeflatePieceBytes;
  std::string original;
  while (original.size() < kPieces * piece) original += "row " + std::to_string(original.size()) + " of a log\n";
  original.resize(kPieces * piece);
  struct Case {
    std::string name;
    std::size_t at_piece;
    std::function<void(const std::filesystem::path&)> change;
    bool fails;
  };
  const auto cut_to = [](std::uint64_t size) {
    return [size](const std::filesystem::path& path) { std::filesystem::resize_file(path, size); };
  };
  const auto append = [](const std::filesystem::path& path) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + 3 * kDeflatePieceBytes);
  };
  // The cut at the start of the fourth piece is the subtle one: the file then ends exactly on a
  // piece boundary, so three full pieces read well and the next finds nothing, much like a normal
  // end of file.
  const Case cases[] = {
      {"cut to nothing at the first piece", 0, cut_to(0), true},
      {"cut inside the third piece", 2, cut_to(2 * piece + piece / 3), true},
      {"cut where the fourth piece starts", 3, cut_to(3 * piece), true},
      {"last byte cut at the last piece", kPieces - 1, cut_to(kPieces * piece - 1), true},
      {"grown at the first piece", 0, append, false},
      {"grown at the last piece", kPieces - 1, append, false},
  };
  for (const unsigned threads : {0u, 1u, 3u, 8u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
      testing::TempDir dir;
      const auto path = dir.write("log.txt", original);
      const auto small = dir.write("small.txt", "before");
      // The offset is where the chosen piece starts, for example 2 * kDeflatePieceBytes for
      // at_piece 2. This is set up before the compressor is built, so that no read can come first.
      testing::FileChangedWhileRead change(path, static_cast<off_t>(c.at_piece * piece), [&] { c.change(path); });
      std::vector<EntryInput> inputs;
      inputs.push_back({.path = small, .bytes = {}});
      inputs.push_back({.path = path, .bytes = {}});
      EntryCompressor compressor(std::move(inputs), threads);
      ASSERT_TRUE(join_pieces(compressor, 0, true).has_value());
      auto joined = join_pieces(compressor, 1, true);
      // Proves that the change took place; otherwise the cases that expect success would pass on
      // an untouched file.
      EXPECT_TRUE(change.changed());
      if (c.fails) {
        ASSERT_FALSE(joined.has_value()) << "packed " << joined->size << " bytes of a file cut while it was read";
        EXPECT_EQ(joined.error().code(), errors::kIoError);
        EXPECT_NE(joined.error().internal_cause().value_or("").find(path.string()), std::string::npos)
            << joined.error().debug_string();
      } else {
        ASSERT_TRUE(joined.has_value()) << joined.error().debug_string();
        EXPECT_EQ(joined->size, original.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole texts.
        EXPECT_TRUE(inflate_raw(joined->deflated, original.size()) == original);
        EXPECT_EQ(joined->crc, crc_of(original));
      }
    }
  }
}

// Dropped after a failure in the middle, with workers held back by the full window.
TEST(EntryCompressorTest, DestroyingItEarlyDoesNotHang) {
  std::string text(kDeflatePieceBytes * 3, 'q');
  std::vector<EntryInput> inputs;
  inputs.push_back({.path = "/nonexistent/kestrum/missing", .bytes = {}});
  // Twelve entries of three pieces are far more than the test takes, and nothing is released. The
  // check is that the destructor returns at the end of the scope.
  for (int i = 0; i < 12; ++i) inputs.push_back({.path = {}, .bytes = text});
  EntryCompressor compressor(std::move(inputs), 4);
  EXPECT_FALSE(compressor.wait(0, 0).has_value());
  EXPECT_TRUE(compressor.wait(1, 0).has_value());
}

}  // namespace
}  // namespace kestrum
