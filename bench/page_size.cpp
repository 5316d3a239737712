// The page's files as the program embeds them, Brotli-compressed, beside the brotli tool
// compressing each file at its best setting (-q 11): bytes per file and in all. The goal
// for the whole page is under 150 KB compressed. Sizes do not depend on the machine, so
// each file is one pair, ours / the tool's.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/page_files.h"
#include "interleaved.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

// The size of `bytes` compressed by the brotli tool, or 0 when it failed.
std::size_t brotli_tool_size(const std::filesystem::path& dir, const std::string& bytes) {
  const auto plain = dir / "file";
  const auto packed = dir / "file.br";
  std::ofstream(plain, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!bench::run_process({"brotli", "-f", "-q", "11", "-o", packed.string(), plain.string()})) return 0;
  return static_cast<std::size_t>(std::filesystem::file_size(packed));
}

int compare() {
  testing::TempDir dir;
  const auto files = embedded_page_files();
  std::size_t compressed = 0;
  std::size_t plain = 0;
  std::size_t tool = 0;
  std::vector<double> ratios;
  for (const auto& file : files) {
    const auto served = serve_page_file(files, file.path);
    const std::size_t by_tool = served ? brotli_tool_size(dir.path(), served->bytes) : 0;
    if (by_tool == 0) {
      std::printf("%.*s: the brotli tool failed\n", static_cast<int>(file.path.size()), file.path.data());
      return 1;
    }
    std::printf("%-40.*s %9zu -> %8zu bytes (brotli -q 11: %8zu)\n", static_cast<int>(file.path.size()),
                file.path.data(), file.size, file.compressed.size(), by_tool);
    compressed += file.compressed.size();
    plain += file.size;
    tool += by_tool;
    ratios.push_back(static_cast<double>(file.compressed.size()) / static_cast<double>(by_tool));
  }
  std::printf("%-40s %9zu -> %8zu bytes (brotli -q 11: %8zu); %.1f KB compressed, goal < 150 KB\n", "all", plain,
              compressed, tool, static_cast<double>(compressed) / 1024.0);
  bench::print_ratio_line("page_size", ratios);
  return 0;
}

}  // namespace
}  // namespace kestrum

int main() { return kestrum::compare(); }
