// What the drafts benchmarks share: a tree of source text, the reference `zip` run and
// the ratio printer.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "core/unicode.h"

namespace kestrum::bench {

// The system's C headers that are UTF-8, in path order: real source text for the trees
// below (a text file the scanner cannot decode would end its scan).
inline std::vector<std::string> header_texts() {
  std::vector<std::filesystem::path> headers;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", error);
       !error && it != std::filesystem::end(it); it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".h") headers.push_back(it->path());
  }
  std::ranges::sort(headers);
  std::vector<std::string> texts;
  for (const auto& header : headers) {
    std::ifstream in(header, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!content.str().empty() && is_valid_utf8(content.str())) texts.push_back(content.str());
  }
  if (texts.empty()) throw std::runtime_error("no headers under /usr/include");
  return texts;
}

// Writes files of about `file_bytes` of header text under `folder` (50 per subfolder),
// each ending with `last_line`, until `total_bytes` are written; returns the bytes written.
inline std::uint64_t write_text_tree(const std::filesystem::path& folder, std::uint64_t total_bytes,
                                     std::uint64_t file_bytes, const std::string& last_line = {}) {
  const auto texts = header_texts();
  std::size_t next = 0;
  std::uint64_t bytes = 0;
  for (int file = 0; bytes < total_bytes; ++file) {
    const auto sub = folder / ("part" + std::to_string(file / 50));
    std::filesystem::create_directories(sub);
    std::string content;
    while (content.size() < file_bytes) content += texts[next++ % texts.size()];
    content += last_line;
    std::ofstream(sub / ("headers" + std::to_string(file) + ".h"), std::ios::binary) << content;
    bytes += content.size();
  }
  return bytes;
}

// Times `zip -r -6 -q` of `folder` (run from its parent, as a user would) into `archive`.
inline void run_reference_zip(benchmark::State& state, const std::filesystem::path& folder,
                              const std::filesystem::path& archive) {
  std::string command = "cd '" + folder.parent_path().string() + "' && zip -r -6 -q '" + archive.string() + "' '" +
                        folder.filename().string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(archive);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("zip failed");
      return;
    }
  }
  state.counters["archive_bytes"] = static_cast<double>(std::filesystem::file_size(archive));
}

}  // namespace kestrum::bench
