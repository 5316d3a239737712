// What the upload benchmarks share: the random file they send, and the CPU time of each
// side's process (the machine's load stretches wall times; CPU seconds show the work done).
#pragma once

#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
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

// The SHA-256 of a file in lowercase hex, as the drop service's complete request carries it.
inline std::string sha256_hex_of_file(const std::filesystem::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(kMiB);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 0xF]};
  return hex;
}

// User and system seconds of the children waited for so far.
inline double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wraps a run of a child process, adding the CPU seconds it used to `into`.
inline std::function<bool()> counting_cpu(std::function<bool()> run, std::vector<double>& into) {
  return [run = std::move(run), &into] {
    const double before = children_cpu_seconds();
    const bool ok = run();
    into.push_back(children_cpu_seconds() - before);
    return ok;
  };
}

// The client processes' CPU, pair by pair (the first of each series is the warm-up).
inline void print_cpu_ratio(const std::vector<double>& ours, const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (std::size_t i = 1; i < std::min(ours.size(), reference.size()); ++i) ratios.push_back(ours[i] / reference[i]);
  if (ratios.empty()) return;
  std::ranges::sort(ratios);
  std::printf("  client CPU seconds, ours / reference: median %.3f (pairs %.3f-%.3f)\n", ratios[ratios.size() / 2],
              ratios.front(), ratios.back());
}

}  // namespace kestrum::bench
