// What the drafts and scanner benchmarks share: trees of source text and mixed content,
// whole processes run in a folder with their peak memory, and the reference `zip`.
#pragma once


#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "interleaved.h"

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

struct TreeSize {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// Copies real source files of the machine (headers, Python, JavaScript and TypeScript,
// Markdown, C++) found under `roots` into `folder`, each under its root's place
// ("usr/include/...", as in a user's checkout), until `total_bytes` or `max_files`: files
// of `min_bytes` to `max_bytes` that are UTF-8 (the scanner would stop at any other text
// file), taken from each root in path order. Returns what was copied.
inline TreeSize copy_source_tree(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& roots,
                                 std::uint64_t total_bytes, std::size_t max_files, std::uint64_t min_bytes = 4'000,
                                 std::uint64_t max_bytes = 800'000) {
  namespace fs = std::filesystem;
  static constexpr std::string_view kExtensions[] = {".h", ".py", ".js", ".ts", ".md", ".cpp", ".tsx"};
  TreeSize size;
  for (const auto& root : roots) {
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error)) {
      if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
      const std::string extension = it->path().extension().string();
      if (std::ranges::find(kExtensions, extension) == std::end(kExtensions)) continue;
      const std::uintmax_t bytes = it->file_size(error);
      if (!error && bytes >= min_bytes && bytes <= max_bytes) files.push_back(it->path());
    }
    std::ranges::sort(files);
    for (const auto& file : files) {
      if (size.bytes >= total_bytes || size.files >= max_files) return size;
      std::ifstream in(file, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      const std::string text = std::move(content).str();
      if (!is_valid_utf8(text) || !is_valid_utf8(file.string())) continue;
      const fs::path target = folder / file.relative_path();
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << text;
      ++size.files;
      size.bytes += text.size();
    }
  }
  return size;
}

// Bytes that do not compress, starting with `magic` (a picture's or an archive's
// signature), as photos, archives and random data are.
inline std::string incompressible(std::mt19937_64& random, std::size_t size, std::string_view magic) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  bytes.replace(0, std::min(magic.size(), size), magic.substr(0, size));
  return bytes;
}

// A folder as a user shares one: about `total_bytes`, 45% source text in files of about
// 100 kB, 20% pictures of 50-500 kB, 15% archives of 2-6 MB and 20% random data in a
// few files of 8-30 MB. Returns the bytes written.
inline std::uint64_t write_mixed_tree(const std::filesystem::path& folder, std::uint64_t total_bytes) {
  namespace fs = std::filesystem;
  std::mt19937_64 random(2024);
  std::uint64_t bytes = write_text_tree(folder / "src", total_bytes * 45 / 100, 100'000);
  const auto write = [&](const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    bytes += content.size();
  };
  std::uint64_t part = 0;
  for (int i = 0; part < total_bytes * 20 / 100; ++i) {
    const std::size_t size = 50'000 + random() % 450'000;
    const bool png = i % 2 == 0;
    write(folder / "images" / ("photo" + std::to_string(i) + (png ? ".png" : ".jpg")),
          incompressible(random, size, png ? std::string_view("\x89PNG\r\n\x1a\n", 8) : "\xFF\xD8\xFF\xE0"));
    part += size;
  }
  part = 0;
  for (int i = 0; part < total_bytes * 15 / 100; ++i) {
    const std::size_t size = 2'000'000 + random() % 4'000'000;
    write(folder / "dist" / ("release" + std::to_string(i) + ".zip"), incompressible(random, size, "PK\x03\x04"));
    part += size;
  }
  part = 0;
  for (int i = 0; part < total_bytes * 20 / 100; ++i) {
    const std::size_t size = 8'000'000 + random() % 22'000'000;
    write(folder / "data" / ("capture" + std::to_string(i) + ".bin"), incompressible(random, size, ""));
    part += size;
  }
  return bytes;
}

// Kestrum's side and zip's side of a packing comparison, each a whole process: the draft
// of `folder` and its archive (bench_pack_once), beside `zip -r -6 -q` of the same folder
// run from its parent, as a user would. Each side removes its previous archive first.
struct PackComparison {
  std::filesystem::path pack_once;  // the bench_pack_once program
  std::filesystem::path folder;
  std::filesystem::path scratch;
  long ours_peak_kib = 0;
  long zip_peak_kib = 0;
  std::uintmax_t ours_archive_bytes = 0;
  std::uintmax_t zip_archive_bytes = 0;

  bool ours() {
    std::filesystem::remove_all(scratch / "drafts");
    return run_process(ours_command(), scratch);
  }
  bool zip() {
    std::filesystem::remove(scratch / "reference.zip");
    return run_process(zip_command(), folder.parent_path());
  }
  std::vector<std::string> ours_command() const {
    return {pack_once.string(), folder.string(), (scratch / "drafts").string()};
  }
  std::vector<std::string> zip_command() const {
    return {"zip", "-r", "-6", "-q", (scratch / "reference.zip").string(), folder.filename().string()};
  }
  // Peak memory and archive size of one run of each side, untimed; the peak is measured
  // by /usr/bin/time: a child spawned from this process would count this process's own
  // peak as its start.
  void measure_peaks() {
    const auto peak_of = [&](const std::filesystem::path& in, std::vector<std::string> command) {
      const std::filesystem::path report = scratch / "peak.txt";
      command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string()});
      if (!run_process(command, in)) return -1L;
      std::ifstream text(report);
      long kib = -1;
      text >> kib;
      return kib;
    };
    std::filesystem::remove_all(scratch / "drafts");
    ours_peak_kib = peak_of(scratch, ours_command());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch / "drafts")) {
      if (entry.is_regular_file()) ours_archive_bytes = entry.file_size();
    }
    std::filesystem::remove(scratch / "reference.zip");
    zip_peak_kib = peak_of(folder.parent_path(), zip_command());
    if (std::filesystem::exists(scratch / "reference.zip")) {
      zip_archive_bytes = std::filesystem::file_size(scratch / "reference.zip");
    }
  }
};

inline void print_pack_summary(const PackComparison& pack) {
  std::printf("peak memory: ours %ld KiB, zip %ld KiB; archive: ours %ju bytes, zip %ju bytes\n", pack.ours_peak_kib,
              pack.zip_peak_kib, pack.ours_archive_bytes, pack.zip_archive_bytes);
}

// The program next to the running benchmark.
inline std::filesystem::path sibling_program(const std::string& name) {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / name;
}

}  // namespace kestrum::bench
