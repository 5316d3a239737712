// Reading a text file under a size limit, and writing a new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/safe_open.h"

namespace kestrum {

// The whole file as strict UTF-8 text (a leading byte-order mark is kept).
// TEXT_LIMIT (context limitBytes) when the file holds more than `limit` bytes, also when
// it grew while being read; NOT_UTF8 for invalid UTF-8; LINK_REJECTED for a link;
// IO_ERROR for anything that is not a regular file and for I/O failures.
Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit);
// The same on a file the caller opened (open_regular_file) at `path`, judged by the size
// it had when opened.
Result<std::string> read_text_file(const OpenedFile& opened, const std::filesystem::path& path, std::uint64_t limit);

// Creates a new file (mode 0600; an existing one fails with IO_ERROR and is left as it
// was), writes all the bytes and flushes them to disk.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrum
