// What the upload benchmarks share: the random file they send.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace kestrum::bench {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// Random bytes (a fixed seed), so that nothing on the way can compress them.
inline void write_random_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(42);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  for (std::uint64_t written = 0; written < size; written += kMiB) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(kMiB, size - written)));
  }
}

}  // namespace kestrum::bench
