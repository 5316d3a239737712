/*
 * Opens SQLite files in different states through open_database and checks the schema, rows,
 * connection settings and file modes that result. Most tests prepare a file through a plain
 * connection, open it through the code under test, then query it or compare it with a dump or a
 * new file. Connections are often held in short blocks so that one ends before the next step
 * changes the file. The last test uses a second process to hold the write lock while the opening
 * runs.
 */
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "core/error_catalogue.h"
#include "db/history.h"
#include "db_fixture.h"

namespace kestrum {
namespace {

using testing::count;
using testing::DatabaseTest;
using testing::dump;
using testing::exec;
using testing::table_rows;
using testing::texts;

// The provider-based schema of older releases.
constexpr std::string_view kProvidersTable = R"sql(
CREATE TABLE providers (id TEXT PRIMARY KEY, kind TEXT NOT NULL, created_at TEXT NOT NULL);
INSERT INTO providers VALUES ('scope-1', 'gofile', '2024-01-01T00:00:00+00:00');
)sql";

// The two rows take different paths through the rebuild: h-gofile names a provider that exists in
// the providers table, while h-old names p-2, which does not, and has the status 'deleted'.
constexpr std::string_view kOldHistory = R"sql(
CREATE TABLE history (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  provider_kind TEXT NOT NULL,
  provider_id TEXT,
  remote_id TEXT NOT NULL,
  object_key TEXT,
  size INTEGER NOT NULL,
  mime_type TEXT NOT NULL,
  created_at TEXT NOT NULL,
  expires_at TEXT,
  deleted_at TEXT,
  status TEXT NOT NULL
);
CREATE INDEX history_created_at_idx ON history(created_at DESC);
INSERT INTO history VALUES
  ('h-gofile', 'Report', 'gofile', 'scope-1', 'gf-1', NULL, 10, 'application/pdf',
   '2024-02-01T10:00:00+00:00', '2024-02-11T10:00:00+00:00', NULL, 'expired'),
  ('h-old', 'Notes', 'transfer', 'p-2', 'tr-9', 'objects/9', 20, 'text/plain',
   '2024-03-01T10:00:00+00:00', NULL, '2024-03-02T10:00:00+00:00', 'deleted');
)sql";

// Without the error code the table has 13 columns instead of 14. The inserts name no columns, so
// both must drop their last value together with the column or SQLite would refuse them.
std::string old_discord_sends(bool with_error_code = true) {
  return std::string(R"sql(
CREATE TABLE discord_sends (
  id TEXT PRIMARY KEY,
  upload_history_id TEXT REFERENCES history(id) ON DELETE SET NULL,
  recipient_id TEXT NOT NULL,
  recipient_display_name TEXT NOT NULL,
  content_kind TEXT NOT NULL,
  display_name TEXT NOT NULL,
  size INTEGER NOT NULL,
  provider_kind TEXT,
  remote_id TEXT,
  status TEXT NOT NULL CHECK (status IN ('sent', 'failed', 'uploaded-dm-failed')),
  message_id TEXT,
  created_at TEXT NOT NULL,
  scan_status TEXT NOT NULL)sql") +
         (with_error_code ? ",\n  error_code TEXT\n);" : "\n);") + R"sql(
CREATE INDEX discord_sends_created_at_idx ON discord_sends(created_at DESC);
CREATE INDEX discord_sends_recipient_idx ON discord_sends(recipient_id);
INSERT INTO discord_sends VALUES
  ('s-1', 'h-gofile', '1001', 'Ada', 'file', 'Report', 10, 'gofile', 'gf-1', 'sent', '555',
   '2024-02-01T10:01:00+00:00', 'clear')sql" +
         (with_error_code ? ", NULL" : "") + R"sql(),
  ('s-2', NULL, '1002', 'Bob', 'text', 'Hello', 5, NULL, NULL, 'failed', NULL,
   '2024-02-02T10:01:00+00:00', 'acknowledged')sql" +
         (with_error_code ? ", 'DISCORD_TIMEOUT'" : "") + ");";
}

// Adds plain connections to the shared fixture, so a test can build or inspect a file without
// running the schema work of open_database on it.
class OpenDatabaseTest : public DatabaseTest {
 protected:
  // Writes a fixture through a plain connection (foreign keys off, as SQLite starts).
  void write_fixture(std::string_view sql) {
    // With foreign keys off, a fixture can store a send row whose upload_history_id matches no
    // history row, which one failure case needs.
    auto raw = Connection::open(file().string()).value();
    exec(raw, sql);
  }
  Connection raw() { return Connection::open(file().string()).value(); }

  // Gives one text per column as name, type, not-null flag and key position, such as
  // "upload_service TEXT 0 0". Default values are not part of it, so two tables differing only
  // there compare equal.
  std::vector<std::string> columns(Connection& db, const std::string& table) {
    return texts(
        db, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || pk FROM pragma_table_info('" + table + "')");
  }
};

TEST_F(OpenDatabaseTest, NewFileGetsTheCurrentSchemaAndConnectionSettings) {
  auto db = open();
  // The sqlite_autoindex names are indexes SQLite makes itself for key constraints that are not
  // the integer row id, so they appear without a CREATE INDEX.
  EXPECT_EQ(
      texts(db, "SELECT name FROM sqlite_master ORDER BY name"),
      (std::vector<std::string>{"app_settings", "discord_favorites", "discord_sends", "discord_sends_created_at_idx",
                                "discord_sends_recipient_idx", "history", "history_created_at_idx",
                                "pending_take_downs", "schema_migrations", "sqlite_autoindex_discord_favorites_1",
                                "sqlite_autoindex_discord_sends_1", "sqlite_autoindex_history_1",
                                "sqlite_autoindex_pending_take_downs_1"}));
  EXPECT_EQ(table_rows(db, "schema_migrations"), std::vector<std::string>{"5|'" + store_timestamp_now(clock_) + "'"});
  EXPECT_EQ(texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Foreign key enforcement and the busy timeout belong to a connection and are not stored in the
  // file, so each opening has to set them again. WAL mode, by contrast, stays with the file.
  EXPECT_EQ(count(db, "SELECT foreign_keys FROM pragma_foreign_keys"), 1);
  EXPECT_EQ(count(db, "SELECT timeout FROM pragma_busy_timeout"), 5000);
  EXPECT_EQ(texts(db,
                  "SELECT \"table\" || ' ' || \"from\" || ' ' || on_delete FROM "
                  "pragma_foreign_key_list('discord_sends')"),
            std::vector<std::string>{"history upload_history_id SET NULL"});
}

TEST_F(OpenDatabaseTest, OpeningTwiceChangesNothingButTheVersionTime) {
  std::vector<std::string> first;
  {
    auto db = open();
    // A row for another version shows that the second opening leaves it alone and rewrites only
    // row 5.
    exec(db, "INSERT INTO schema_migrations VALUES (3, 'earlier')");
    first = dump(db, {"history", "discord_sends", "app_settings", "discord_favorites"});
  }
  // The clock must move, or a rewritten row 5 would look the same as an untouched one.
  clock_.advance(std::chrono::hours(1));
  auto db = open();
  EXPECT_EQ(dump(db, {"history", "discord_sends", "app_settings", "discord_favorites"}), first);
  EXPECT_EQ(table_rows(db, "schema_migrations"),
            (std::vector<std::string>{"3|'earlier'", "5|'" + store_timestamp_now(clock_) + "'"}));
}

TEST_F(OpenDatabaseTest, ProviderBasedSchemaIsRebuiltWithoutLosingARow) {
  write_fixture(std::string(kProvidersTable) + std::string(kOldHistory) + old_discord_sends());
  auto db = open();

  // The third to fifth values replace the old kind and provider id. h-gofile keeps both and gets
  // NULL as the fifth; h-old becomes 'legacy', loses 'p-2' and keeps its former kind 'transfer' in
  // the fifth. Status 'expired' stays, 'deleted' becomes 'unknown', and the deletion time is kept.
  EXPECT_EQ(table_rows(db, "history"),
            (std::vector<std::string>{"'h-gofile'|'Report'|'gofile'|'scope-1'|NULL|'gf-1'|NULL|10|'application/pdf'|"
                                      "'2024-02-01T10:00:00+00:00'|'2024-02-11T10:00:00+00:00'|NULL|'expired'",
                                      "'h-old'|'Notes'|'legacy'|NULL|'transfer'|'tr-9'|'objects/9'|20|'text/plain'|"
                                      "'2024-03-01T10:00:00+00:00'|NULL|'2024-03-02T10:00:00+00:00'|'unknown'"}));
  // The send rows come through with their values unchanged. s-1 must still name h-gofile:
  // replacing the history table must not trigger ON DELETE SET NULL.
  EXPECT_EQ(table_rows(db, "discord_sends"),
            (std::vector<std::string>{
                "'s-1'|'h-gofile'|'1001'|'Ada'|'file'|'Report'|10|'gofile'|'gf-1'|'sent'|'555'|"
                "'2024-02-01T10:01:00+00:00'|'clear'|NULL",
                "'s-2'|NULL|'1002'|'Bob'|'text'|'Hello'|5|NULL|NULL|'failed'|NULL|'2024-02-02T10:01:00+00:00'|"
                "'acknowledged'|'DISCORD_TIMEOUT'"}));
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM sqlite_master WHERE name IN ('providers', 'history_v4', "
                  "'discord_sends_v4')"),
            0);

  // Same columns and indexes as a new file, and the send rows still follow their history rows.
  testing::TempDir other;
  auto fresh = open_database(other / "fresh.sqlite3", clock_).value();
  for (const char* table : {"history", "discord_sends"}) EXPECT_EQ(columns(db, table), columns(fresh, table));
  const char* indexes = "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name";
  EXPECT_EQ(texts(db, indexes), texts(fresh, indexes));
  EXPECT_EQ(texts(db, "SELECT \"table\" FROM pragma_foreign_key_list('discord_sends')"),
            std::vector<std::string>{"history"});
  // Only s-2 has a NULL link before this delete. The count reaches 2 only if the foreign key of
  // s-1 refers to the rebuilt history table and is enforced; h-old is then the one entry left to
  // list.
  exec(db, "DELETE FROM history WHERE id = 'h-gofile'");
  EXPECT_EQ(count(db, "SELECT count(*) FROM discord_sends WHERE upload_history_id IS NULL"), 2);
  EXPECT_EQ(list_history_entries(db).value().size(), 1u);
}

TEST_F(OpenDatabaseTest, AProviderBasedSchemaThatDiffersFailsAndIsLeftExactlyAsItWas) {
  struct Case {
    const char* label;
    std::string fixture;
    std::vector<std::string> tables;
  } cases[] = {
      {"no providers table", std::string(kOldHistory) + old_discord_sends(), {"history", "discord_sends"}},
      {"no discord_sends table", std::string(kProvidersTable) + std::string(kOldHistory), {"history", "providers"}},
      {"discord_sends of 13 columns",
       std::string(kProvidersTable) + std::string(kOldHistory) + old_discord_sends(false),
       {"history", "discord_sends", "providers"}},
      {"send row naming no history row",
       std::string(kProvidersTable) + std::string(kOldHistory) + old_discord_sends() +
           "UPDATE discord_sends SET upload_history_id = 'gone' WHERE id = 's-1';",
       {"history", "discord_sends", "providers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs a file of its own, since the fixtures create their tables without IF NOT
    // EXISTS.
    std::filesystem::remove(file());
    write_fixture(c.fixture);
    std::vector<std::string> before;
    {
      auto db = raw();
      for (const auto& table : c.tables) {
        for (auto& row : table_rows(db, table)) before.push_back(table + ": " + row);
      }
      // The schema is recorded along with the rows, so a table or index left behind by a half-done
      // rebuild would show up as a difference.
      auto schema = dump(db);
      before.insert(before.end(), schema.begin(), schema.end());
    }

    auto opened = open_database(file(), clock_);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code(), errors::kDatabaseError);
    EXPECT_TRUE(opened.error().internal_cause().has_value());

    // The plain connection is needed here: open_database would try the rebuild again instead of
    // showing what the failed one left.
    auto db = raw();
    std::vector<std::string> after;
    for (const auto& table : c.tables) {
      for (auto& row : table_rows(db, table)) after.push_back(table + ": " + row);
    }
    auto schema = dump(db);  // no schema_migrations either: the base tables were rolled back too
    after.insert(after.end(), schema.begin(), schema.end());
    EXPECT_EQ(after, before);
  }
}

TEST_F(OpenDatabaseTest, MissingProvidersTableReportsSqliteText) {
  write_fixture(std::string(kOldHistory) + old_discord_sends());
  auto opened = open_database(file(), clock_);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), errors::kDatabaseErrorMessage);
  // The SQLite text goes into the internal cause, while message() keeps the general wording.
  EXPECT_EQ(opened.error().internal_cause(), "no such table: providers");
}

TEST_F(OpenDatabaseTest, IntermediateSchemasAreCompleted) {
  std::vector<std::string> reference;
  {
    // The schema of a new file is the reference; the file is then taken back to earlier states
    // step by step, each one building on the last.
    auto db = open();
    reference = dump(db);
  }
  {  // current history, no discord_sends
    auto db = raw();
    exec(db, "DROP TABLE discord_sends");
  }
  {
    auto db = open();
    EXPECT_EQ(dump(db), reference);
  }
  {  // discord_sends still naming its eighth column provider_kind
    auto db = raw();
    // Renaming the column back recreates the older shape, and the inserted row shows whether data
    // survives the opening.
    exec(db,
         "ALTER TABLE discord_sends RENAME COLUMN upload_service TO provider_kind;"
         "INSERT INTO discord_sends VALUES ('s-1', NULL, '1', 'Ada', 'file', 'a', 1, 'gofile', NULL, 'sent', "
         "NULL, 't', 'clear', NULL);");
  }
  {
    auto db = open();
    EXPECT_EQ(count(db, "SELECT count(*) FROM discord_sends WHERE upload_service = 'gofile'"), 1);
    // Index 7 is the eighth column: the name changes in place, so position and values stay.
    EXPECT_EQ(columns(db, "discord_sends").at(7), "upload_service TEXT 0 0");
  }
  {  // both names present: left alone
    auto db = raw();
    // ADD COLUMN appends, which makes provider_kind the fifteenth column, at index 14. Renaming it
    // would clash with the upload_service column already there.
    exec(db, "ALTER TABLE discord_sends ADD COLUMN provider_kind TEXT");
  }
  auto db = open();
  auto names = texts(db, "SELECT name FROM pragma_table_info('discord_sends')");
  EXPECT_EQ(names.size(), 15u);
  EXPECT_EQ(names.at(7), "upload_service");
  EXPECT_EQ(names.at(14), "provider_kind");
}

// The mask keeps the set-ID and sticky bits too, so an unexpected one fails the comparison. EXPECT
// is used because ASSERT cannot return from a function with a value; if stat fails, the zeroed
// struct gives mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(OpenDatabaseTest, MissingFoldersAreMadePrivateAndTheFileIsOwnerOnly) {
  const auto path = dir_ / "data" / "com.ombrail.kestrum" / "kestrum.sqlite3";
  // The connection stays open during the checks, because SQLite normally removes the -wal file
  // when the last connection closes.
  auto db = open_database(path, clock_);
  ASSERT_TRUE(db.has_value()) << db.error().debug_string();
  EXPECT_EQ(mode_of(dir_ / "data"), 0700u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.string() + "-wal"), 0600u);  // the journal copies the file's mode
}

TEST_F(OpenDatabaseTest, AnExistingWiderFileIsTightened) {
  { auto db = raw(); }
  // The mode is set explicitly so that the starting point does not depend on the process umask.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  // The returned connection is dropped at once; only the effect on the file's mode matters.
  open();
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(OpenDatabaseTest, OpeningFailures) {
  dir_.write("plain-file", "x");
  dir_.write("garbage.sqlite3", std::string(8192, 'g'));
  std::filesystem::create_directory(dir_ / "folder.sqlite3");
  struct Case {
    const char* label;
    std::filesystem::path path;
    std::string_view code;
  } cases[] = {
      {"parent is a file", dir_ / "plain-file" / "kestrum.sqlite3", errors::kIoError},
      {"path is a folder", dir_ / "folder.sqlite3", errors::kDatabaseError},
      {"not a database", dir_ / "garbage.sqlite3", errors::kDatabaseError},
      {"NUL in the path", std::filesystem::path(std::string("bad\0name", 8)), errors::kDatabaseError},
  };
  // Only the first case fails with an I/O error, because a folder cannot be made below a plain
  // file; the others give a database error. The path with a NUL is built with length 8, as a plain
  // literal would end after "bad".
  for (const auto& c : cases) {
    auto opened = open_database(c.path, clock_);
    ASSERT_FALSE(opened.has_value()) << c.label;
    EXPECT_EQ(opened.error().code(), c.code) << c.label;
    EXPECT_TRUE(opened.error().internal_cause().has_value()) << c.label;
  }
  // A file that is not a database must be refused without a byte of it being changed.
  EXPECT_EQ(testing::read_file(dir_ / "garbage.sqlite3"), std::string(8192, 'g'));
}

TEST_F(OpenDatabaseTest, ANameThatLooksLikeAUriIsStillAPlainFile) {
  const auto previous = std::filesystem::current_path();
  // The name has to be relative to begin with "file:", so the test moves into the temporary
  // folder. It moves back before the assertion, which could otherwise leave the process in a
  // folder about to be removed.
  std::filesystem::current_path(dir_.path());
  auto db = open_database("file:kestrum.sqlite3?mode=memory", clock_);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(db.has_value()) << db.error().debug_string();
  // Read as a URI, mode=memory would give a database in memory and no file on disk.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "file:kestrum.sqlite3?mode=memory"));
}

// Another process holds the write lock for 1.5 s: opening waits for it (the promised
// 5 seconds) instead of failing with "database is locked", whether the file is new in
// rollback mode or an existing store in WAL mode (read first, then written).
TEST_F(OpenDatabaseTest, OpeningWaitsForAnotherProcesssWriteLock) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(file());
    // For WAL the store is created first, with its full schema; for DELETE the child makes the
    // file itself, holding only its own table.
    if (std::string_view(mode) == "WAL") open();
    // The child reports through this pipe: 'L' once it holds the lock, 'R' after its commit.
    int events[2];
    ASSERT_EQ(::pipe(events), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(events[0]);
      sqlite3* db = nullptr;
      // BEGIN IMMEDIATE takes the write lock at once instead of at the first write, and the
      // transaction stays open until the COMMIT below.
      const std::string setup = std::string("PRAGMA journal_mode = ") + mode +
                                "; CREATE TABLE IF NOT EXISTS other (x); BEGIN IMMEDIATE; INSERT INTO other VALUES (1)";
      // The child leaves through _exit, so it does not run the exit handlers and static
      // destructors copied from the test process. Codes 2 to 5 tell which step failed.
      if (sqlite3_open(file().c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ::_exit(2);
      }
      if (::write(events[1], "L", 1) != 1) ::_exit(3);
      // The hold of 1.5 seconds must stay well under the 5000 ms busy timeout, or the opening
      // would give up.
      const timespec hold{1, 500'000'000};
      ::nanosleep(&hold, nullptr);
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(4);
      if (::write(events[1], "R", 1) != 1) ::_exit(5);
      sqlite3_close(db);
      ::_exit(0);
    }
    ::close(events[1]);
    // The parent has closed its own write end, so a child that dies early shows as end of file:
    // poll returns and the read gives 0 instead of blocking.
    pollfd locked{events[0], POLLIN, 0};
    ASSERT_EQ(::poll(&locked, 1, 10'000), 1) << "the other process never took its lock";
    char event = 0;
    ASSERT_EQ(::read(events[0], &event, 1), 1);
    ASSERT_EQ(event, 'L');

    auto db = open_database(file(), clock_);
    EXPECT_TRUE(db.has_value()) << db.error().debug_string();
    // The lock was held when the opening began; the other process then committed.
    pollfd released{events[0], POLLIN, 0};
    // The opening can succeed just after the commit but before the child has written 'R', so this
    // waits for the byte.
    EXPECT_EQ(::poll(&released, 1, 10'000), 1);
    EXPECT_EQ(::read(events[0], &event, 1), 1);
    EXPECT_EQ(event, 'R');
    ::close(events[0]);
    int status = 0;
    // Collects the child so that no zombie process is left before the next mode forks again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (db) {
      // The child's committed row must still be there after the schema work that waited for it.
      EXPECT_EQ(count(*db, "SELECT count(*) FROM other"), 1);
    }
  }
}

}  // namespace
}  // namespace kestrum
