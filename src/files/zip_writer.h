// Writes a ZIP archive whose entries carry fixed metadata: deflate level 6, dated
// 1980-01-01 00:00, Unix mode 0100600, no ZIP64, no encryption. File contents are read
// when the archive is finished, each file opened again without following a link; small
// entries are deflated ahead on worker threads, large ones streamed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

struct zip_source;

namespace kestrum {

struct EntryInput;

class ZipWriter {
 public:
  // Creates (or truncates) the archive at `path`, mode 0600 from the start; IO_ERROR on
  // failure.
  static Result<ZipWriter> create(const std::filesystem::path& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();  // discards an unfinished archive

  // The regular file at `path` (checked now, read at finish). A link fails with
  // LINK_REJECTED; a missing or special file with IO_ERROR; a name already used with
  // ARCHIVE_ERROR.
  Result<void> add_file(std::string_view name, const std::filesystem::path& path);
  // Bytes that must stay alive until finish() returns.
  Result<void> add_bytes(std::string_view name, std::string_view bytes);

  // Writes the entries and the central directory and closes the file. Read and write
  // failures are IO_ERROR (LINK_REJECTED for a file turned into a link), the ZIP writer's
  // own failures ARCHIVE_ERROR. After a failed add the archive is not finished.
  Result<void> finish();

 public:
  struct State;  // shared with the content callbacks

 private:
  explicit ZipWriter(std::unique_ptr<State> state);
  Result<void> usable() const;
  Result<void> add_entry(std::string_view name, ::zip_source* source);
  Result<void> add_ahead(std::string_view name, EntryInput input);
  std::unique_ptr<State> state_;
};

}  // namespace kestrum
