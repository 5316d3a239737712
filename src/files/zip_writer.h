// Writes a ZIP archive whose entries carry fixed metadata: deflate level 6, dated
// 1980-01-01 00:00, Unix mode 0100600, no ZIP64, no encryption. File contents are read
// when the archive is finished, each file opened once without following a link, and
// deflated ahead in pieces on worker threads (see EntryCompressor).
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

  // The regular file at `path`, opened and read at finish (a link then fails with
  // LINK_REJECTED, a missing or special file with IO_ERROR). A name already used fails
  // now with ARCHIVE_ERROR.
  Result<void> add_file(std::string_view name, const std::filesystem::path& path);
  // Bytes that must stay alive until finish() returns.
  Result<void> add_bytes(std::string_view name, std::string_view bytes);

  // The failure finish() would meet first opening the files added so far, if any: lets a
  // caller whose later step failed report the earlier failure, in entry order.
  Result<void> check_files_added() const;

  // Writes the entries and the central directory and closes the file. Each file is packed
  // as it was when opened here (bytes appended later are left out); one that comes up
  // shorter than it was then fails with IO_ERROR naming it. Read and write failures are
  // IO_ERROR (LINK_REJECTED for a file turned into a link), the ZIP writer's own failures
  // ARCHIVE_ERROR. After a failed add the archive is not finished.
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
