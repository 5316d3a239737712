#include "db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/private_folders.h"
#include "core/store_time.h"
#include "db/schema.h"

namespace kestrum {
namespace {

constexpr std::int64_t kSchemaVersion = 5;
constexpr std::chrono::milliseconds kBusyTimeout{5000};

std::string errno_text(const std::filesystem::path& path) {
  return fmt::format("{}: {}", path.string(), std::strerror(errno));
}

// SQLite would create the file with the umask's permissions, and its journal files
// copy the file's mode: create it 0600 first and tighten one we own that is wider.
Result<void> make_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(database_error(errno_text(path)));
  struct stat info {};
  int rc = ::fstat(fd, &info);
  if (rc == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0) {
    rc = ::fchmod(fd, info.st_mode & 0700);
  }
  std::string cause = rc == 0 ? std::string() : errno_text(path);
  ::close(fd);
  if (rc != 0) return fail(database_error(std::move(cause)));
  return {};
}

// Entering WAL needs the exclusive lock, and SQLite does not call the busy handler for it
// (the connection already holds a shared lock then): the wait happens here instead, within
// the same time-out.
Result<void> switch_to_wal(Connection& connection) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto switched = connection.execute("PRAGMA journal_mode = WAL");
    if (switched || !connection.last_failure_was_busy() || std::chrono::steady_clock::now() >= deadline) {
      return switched;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Steps inside the opening transaction; only table presence and column names decide.
Result<void> bring_schema_up_to_date(Connection& connection, const Clock& clock) {
  KESTRUM_TRY(create_base_tables(connection));
  if (KESTRUM_TRY(history_table_exists(connection))) {
    if (KESTRUM_TRY(table_has_column(connection, "history", "service"))) {
      KESTRUM_TRY(create_history_tables(connection));
    } else {
      KESTRUM_TRY(rebuild_history_v4(connection));
    }
  } else {
    KESTRUM_TRY(create_history_tables(connection));
  }
  KESTRUM_TRY(rename_provider_kind_column(connection));
  KESTRUM_TRY(create_take_down_table(connection));
  return record_schema_version(connection, kSchemaVersion, store_timestamp_now(clock));
}

}  // namespace

Result<Connection> open_database(const std::filesystem::path& path, const Clock& clock) {
  // The system calls below would cut such a name short and reach another file.
  if (path.native().find('\0') != std::string::npos) {
    return fail(database_error("the database path contains a NUL byte"));
  }
  if (path.has_parent_path()) KESTRUM_TRY(create_private_folders(path.parent_path()));

  // SQLite reads a name starting with "file:" as a URI (query options included);
  // an absolute path never does, so the name always means this file.
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(path, ec);
  if (ec) return fail(database_error(fmt::format("{}: {}", path.string(), ec.message())));
  KESTRUM_TRY(make_private_file(file));

  Connection connection = KESTRUM_TRY(Connection::open(file.string()));
  // The wait for another process's lock must cover the journal-mode switch too.
  KESTRUM_TRY(connection.set_busy_timeout(static_cast<int>(kBusyTimeout.count())));
  KESTRUM_TRY(connection.execute("PRAGMA foreign_keys = ON"));
  KESTRUM_TRY(switch_to_wal(connection));

  KESTRUM_TRY(connection.write_transaction([&] { return bring_schema_up_to_date(connection, clock); }));
  return connection;
}

}  // namespace kestrum
