// The page's files as the program embeds them: Brotli-compressed bytes per file and in all.
// Goal: under 150 KB compressed.
#include <cstdio>

#include "config/page_files.h"

int main(int, char**) {
  std::size_t compressed = 0;
  std::size_t plain = 0;
  for (const auto& file : kestrum::embedded_page_files()) {
    std::printf("%-40.*s %9zu -> %8zu bytes\n", static_cast<int>(file.path.size()), file.path.data(), file.size,
                file.compressed.size());
    compressed += file.compressed.size();
    plain += file.size;
  }
  std::printf("%-40s %9zu -> %8zu bytes (%.1f KB compressed, goal < 150 KB)\n", "all", plain, compressed,
              static_cast<double>(compressed) / 1024.0);
  return 0;
}
