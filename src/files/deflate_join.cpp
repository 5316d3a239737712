#include "files/deflate_join.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrum {
namespace {

// Only the block structure is followed: symbols are decoded to know where each block
// ends, nothing is written out.
constexpr int kMaxCodeBits = 15;
constexpr int kTableBits = 10;

class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // At least 56 bits are buffered after a refill; bytes past the end read as zero and are
  // caught by overran().
  void refill() {
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
      buffer_ |= byte << count_;
      ++next_;
      count_ += 8;
    }
  }
  std::uint32_t peek(int bits) const { return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << bits) - 1)); }
  void skip(int bits) {
    buffer_ >>= bits;
    count_ -= bits;
  }
  std::uint32_t take(int bits) {
    refill();
    const std::uint32_t value = peek(bits);
    skip(bits);
    return value;
  }
  std::uint64_t position() const { return next_ * 8 - static_cast<std::uint64_t>(count_); }
  // Continues reading at bit `position` (a byte boundary after a stored block).
  void seek(std::uint64_t position) {
    next_ = static_cast<std::size_t>(position / 8);
    buffer_ = 0;
    count_ = 0;
  }
  bool overran() const { return position() > static_cast<std::uint64_t>(size_) * 8; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  std::uint64_t buffer_ = 0;
  int count_ = 0;
};

// A canonical Huffman code: a table for codes of up to kTableBits bits, read in stream
// (bit-reversed) order, and the counts and sorted symbols for longer ones.
class HuffmanCode {
 public:
  // False for a code that is over-subscribed; an incomplete code is allowed (deflate
  // allows one of a single distance code), its missing codes fail decode().
  bool build(const std::uint8_t* lengths, int symbols) {
    counts_.fill(0);
    for (int s = 0; s < symbols; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      left = (left << 1) - counts_[static_cast<std::size_t>(len)];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxCodeBits + 2> offsets{};
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      offsets[static_cast<std::size_t>(len + 1)] =
          static_cast<std::uint16_t>(offsets[static_cast<std::size_t>(len)] + counts_[static_cast<std::size_t>(len)]);
    }
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] != 0) sorted_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    table_.fill(0);
    // Canonical codes, shortest first; each short one fills every table slot it prefixes.
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      for (int n = 0; n < counts_[static_cast<std::size_t>(len)]; ++n, ++code, ++index) {
        if (len > kTableBits) continue;
        std::uint32_t reversed = 0;
        for (int bit = 0; bit < len; ++bit) reversed |= ((code >> bit) & 1u) << (len - 1 - bit);
        const auto entry = static_cast<std::uint32_t>(sorted_[index] << 4 | len);
        for (std::uint32_t slot = reversed; slot < (1u << kTableBits); slot += 1u << len) table_[slot] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or nothing for a code the stream may not use.
  std::optional<int> decode(BitReader& in) const {
    in.refill();
    const std::uint32_t entry = table_[in.peek(kTableBits)];
    if (entry != 0) {
      in.skip(static_cast<int>(entry & 15));
      return static_cast<int>(entry >> 4);
    }
    // A longer code: walked bit by bit from its first bit.
    const std::uint32_t bits = in.peek(kMaxCodeBits);
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      const int count = counts_[static_cast<std::size_t>(len)];
      if (code - count < first) {
        in.skip(len);
        return sorted_[static_cast<std::size_t>(index + (code - first))];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return std::nullopt;
  }

 private:
  std::array<std::uint32_t, 1u << kTableBits> table_{};
  std::array<std::uint16_t, kMaxCodeBits + 1> counts_{};
  std::array<std::uint16_t, 288> sorted_{};
};

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Skips the symbols of one compressed block up to and including its end-of-block code.
bool skip_symbols(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances) {
  while (true) {
    const std::optional<int> symbol = literals.decode(in);
    if (!symbol || *symbol > 285) return false;
    // Past the end the reader yields zero bits, which a code may decode as a literal for
    // ever: every symbol, literals too, must lie inside the stream.
    if (in.overran()) return false;
    if (*symbol < 256) continue;
    if (*symbol == 256) return true;
    in.take(kLengthExtraBits[static_cast<std::size_t>(*symbol - 257)]);
    const std::optional<int> distance = distances.decode(in);
    if (!distance || *distance > 29) return false;
    in.take(kDistanceExtraBits[static_cast<std::size_t>(*distance)]);
    if (in.overran()) return false;
  }
}

bool read_dynamic_codes(BitReader& in, HuffmanCode& literals, HuffmanCode& distances) {
  const int literal_count = static_cast<int>(in.take(5)) + 257;
  const int distance_count = static_cast<int>(in.take(5)) + 1;
  const int length_code_count = static_cast<int>(in.take(4)) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> length_lengths{};
  for (int i = 0; i < length_code_count; ++i) length_lengths[kOrder[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(in.take(3));
  HuffmanCode length_code;
  if (!length_code.build(length_lengths.data(), 19)) return false;

  std::array<std::uint8_t, 286 + 30> lengths{};
  int filled = 0;
  while (filled < literal_count + distance_count) {
    const std::optional<int> symbol = length_code.decode(in);
    if (!symbol) return false;
    if (*symbol < 16) {
      lengths[static_cast<std::size_t>(filled++)] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (*symbol == 16) {
      if (filled == 0) return false;
      value = lengths[static_cast<std::size_t>(filled - 1)];
      repeat = 3 + static_cast<int>(in.take(2));
    } else if (*symbol == 17) {
      repeat = 3 + static_cast<int>(in.take(3));
    } else {
      repeat = 11 + static_cast<int>(in.take(7));
    }
    if (filled + repeat > literal_count + distance_count) return false;
    while (repeat-- > 0) lengths[static_cast<std::size_t>(filled++)] = value;
  }
  if (lengths[256] == 0) return false;  // a block must be able to end
  return literals.build(lengths.data(), literal_count) &&
         distances.build(lengths.data() + literal_count, distance_count) && !in.overran();
}

const HuffmanCode& fixed_literals() {
  static const HuffmanCode code = [] {
    std::array<std::uint8_t, 288> lengths{};
    for (std::size_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    HuffmanCode built;
    built.build(lengths.data(), 288);
    return built;
  }();
  return code;
}

const HuffmanCode& fixed_distances() {
  static const HuffmanCode code = [] {
    std::array<std::uint8_t, 30> lengths{};
    lengths.fill(5);
    HuffmanCode built;
    built.build(lengths.data(), 30);
    return built;
  }();
  return code;
}

struct FinalBlock {
  std::uint64_t header_bit = 0;  // where the final block's first (final-mark) bit is
  std::uint64_t end_bit = 0;     // just past its end-of-block code
};

std::optional<FinalBlock> find_final_block(const unsigned char* data, std::size_t size) {
  BitReader in(data, size);
  HuffmanCode literals;
  HuffmanCode distances;
  while (true) {
    const std::uint64_t header = in.position();
    const bool final = in.take(1) == 1;
    const std::uint32_t type = in.take(2);
    if (type == 0) {
      in.take(static_cast<int>((8 - in.position() % 8) % 8));
      const std::uint32_t length = in.take(16);
      const std::uint32_t inverse = in.take(16);
      if ((length ^ 0xFFFFu) != inverse) return std::nullopt;
      const std::uint64_t end = in.position() + std::uint64_t{length} * 8;
      if (end > static_cast<std::uint64_t>(size) * 8) return std::nullopt;
      in.seek(end);
    } else if (type == 1) {
      if (!skip_symbols(in, fixed_literals(), fixed_distances())) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic_codes(in, literals, distances) || !skip_symbols(in, literals, distances)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.overran()) return std::nullopt;
    if (final) return FinalBlock{header, in.position()};
  }
}

}  // namespace

bool make_joinable(std::string& deflated) {
  const auto* data = reinterpret_cast<const unsigned char*>(deflated.data());
  const std::optional<FinalBlock> final = find_final_block(data, deflated.size());
  if (!final || (final->end_bit + 7) / 8 != deflated.size()) return false;
  auto* bytes = reinterpret_cast<unsigned char*>(deflated.data());
  bytes[final->header_bit / 8] &= static_cast<unsigned char>(~(1u << (final->header_bit % 8)));
  // An empty stored block: three zero header bits at the end of the last block, zero bits
  // to the byte boundary, then LEN 0 and NLEN 0xFFFF.
  const unsigned used = static_cast<unsigned>(final->end_bit % 8);
  if (used != 0) bytes[deflated.size() - 1] &= static_cast<unsigned char>((1u << used) - 1);
  if (used == 0 || used > 5) deflated.push_back('\0');
  deflated.append("\x00\x00\xFF\xFF", 4);
  return true;
}

}  // namespace kestrum
