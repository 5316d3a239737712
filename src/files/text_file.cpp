/*
 * Reads whole UTF-8 text files up to a caller's limit and writes new files that must not exist
 * yet. A read checks the size recorded at opening first, then the bytes received, then their
 * encoding, so an oversized file is refused before its content is loaded. The path overload opens
 * the file and hands it to the other, which reads from the descriptor.
 */
#include "files/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/error_catalogue.h"
#include "core/unicode.h"
#include "files/user_file.h"

namespace kestrum {
namespace {

AppError text_limit_error(std::uint64_t limit) {
  return AppError(errors::kTextLimit, std::string(errors::kTextLimitMessage)).with_context("limitBytes", limit);
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t limit) {
  const OpenedFile opened = KESTRUM_TRY(open_regular_file(path));
  return read_text_file(opened, path, limit);
}

Result<std::string> read_text_file(const OpenedFile& opened, const std::filesystem::path& path, std::uint64_t limit) {
  const auto size = static_cast<std::uint64_t>(opened.status.st_size);
  if (size > limit) return fail(text_limit_error(limit));
  // One byte past the limit is enough to tell that the file grew after the size test.
  std::size_t cap = limit >= std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                     : static_cast<std::size_t>(limit) + 1;
  // With a limit of 10 the cap is 11, and an eleventh byte means too long. The largest limit keeps
  // the cap at the maximum, since adding one would wrap to zero.
  auto text = KESTRUM_TRY(read_at_most(opened.fd.get(), cap, path, static_cast<std::size_t>(size)));
  if (text.size() > limit) return fail(text_limit_error(limit));
  if (!is_valid_utf8(text)) return fail(AppError(errors::kNotUtf8, std::string(errors::kNotUtf8Message)));
  return text;
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes creation fail if the name is taken, even by a dangling link, so nothing existing
  // is overwritten.
  int raw = file_system().open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (raw < 0) return fail(io_error_from_errno("create", path, errno));
  UniqueFd fd(raw);
  KESTRUM_TRY(write_all(fd.get(), bytes, path));
  // Write errors the system delayed can surface here, so success is reported only after the flush.
  if (file_system().fsync(fd.get()) != 0) return fail(io_error_from_errno("fsync", path, errno));
  return {};
}

}  // namespace kestrum
