#include "files/drafts_cleanup.h"

#include <sys/stat.h>

#include <cerrno>

#include "files/user_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// The instant a day before now; the epoch when that cannot be represented.
TimePoint cut_off(TimePoint now) {
  auto max_age = std::chrono::duration_cast<TimePoint::duration>(kDraftsMaxAge);
  if (now < TimePoint::min() + max_age) return TimePoint{};
  return now - max_age;
}

// Compared in seconds, then nanoseconds: a file time centuries away does not fit the
// clock's nanosecond range and must not wrap around into "old".
bool modified_before(const struct stat& status, TimePoint instant) {
  auto since_epoch = instant.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  if (status.st_mtim.tv_sec != seconds.count()) return status.st_mtim.tv_sec < seconds.count();
  return status.st_mtim.tv_nsec < nanoseconds.count();
}

// Links inside a folder are removed as links; nothing is followed through them.
Result<void> remove_entry(const fs::path& path, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) {
    auto names = list_folder_names(path);
    if (!names) return fail(io_error(std::move(names).error()));
    for (const auto& name : *names) {
      const fs::path child = path / name;
      KESTRUM_TRY(remove_entry(child, KESTRUM_TRY(own_status(child))));
    }
    if (file_system().rmdir(path) != 0) return fail(io_error_from_errno("remove", path, errno));
    return {};
  }
  if (file_system().unlink(path) != 0) return fail(io_error_from_errno("remove", path, errno));
  return {};
}

}  // namespace

Result<DraftStore> new_draft_store(const fs::path& drafts_dir, const Clock& clock) {
  KESTRUM_TRY(create_private_folders(drafts_dir));
  TimePoint oldest_kept = cut_off(clock.now());
  auto names = list_folder_names(drafts_dir);
  if (!names) return fail(io_error(std::move(names).error()));
  for (const auto& name : *names) {
    fs::path path = drafts_dir / name;
    const struct stat status = KESTRUM_TRY(own_status(path));
    if (modified_before(status, oldest_kept)) KESTRUM_TRY(remove_entry(path, status));
  }
  return DraftStore{.drafts_dir = drafts_dir, .drafts = {}};
}

}  // namespace kestrum
