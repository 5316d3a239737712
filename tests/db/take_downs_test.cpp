// The take-downs still owed: their table, added to databases of the previous version, and
// the three operations on it.
#include "db/take_downs.h"

#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "db/history.h"
#include "db_fixture.h"

namespace kestrum {
namespace {

using testing::DatabaseTest;
using testing::exec;
using testing::table_rows;
using testing::texts;

PendingTakeDown row(UploadService service, std::string remote_id, std::string created_at,
                    std::optional<std::string> scope = std::nullopt) {
  return {service, std::move(remote_id), std::move(scope), std::move(created_at)};
}

// A database as the previous version left it: everything of version 5 but the take-downs
// table, with a history row and that version recorded.
TEST_F(DatabaseTest, AVersionFourDatabaseGainsTheTakeDownTableAndKeepsItsRows) {
  {
    auto db = open();
    exec(db, "DROP TABLE pending_take_downs; DELETE FROM schema_migrations;"
             "INSERT INTO schema_migrations VALUES (4, '2026-01-01T00:00:00+00:00');"
             "INSERT INTO history VALUES ('h1', 'Notes', 'gofile', 'gofile-fallback', NULL, 'c1', 'Ab1', 3, 'text/plain',"
             " '2026-01-01T00:00:00+00:00', NULL, NULL, 'available');");
  }
  auto db = open();
  EXPECT_EQ(table_rows(db, "schema_migrations"),
            (std::vector<std::string>{"4|'2026-01-01T00:00:00+00:00'", "5|'" + store_timestamp_now(clock_) + "'"}));
  EXPECT_EQ(list_history_entries(db).value().size(), 1u);
  EXPECT_EQ(list_pending_take_downs(db).value(), std::vector<PendingTakeDown>{});
  ASSERT_TRUE(keep_pending_take_down(db, row(UploadService::kOmbrail, "AbC123_-xyZ78901", "2026-01-02T00:00:00+00:00")));
  EXPECT_EQ(list_pending_take_downs(db).value().size(), 1u);
}

TEST_F(DatabaseTest, TakeDownsAreKeptOnceListedOldestFirstAndRemovedByServiceAndId) {
  auto db = open();
  const auto gofile = row(UploadService::kGoFile, "c1", "2026-01-02T00:00:00+00:00", "gofile-fallback");
  const auto ombrail = row(UploadService::kOmbrail, "c1", "2026-01-01T00:00:00+00:00");
  ASSERT_TRUE(keep_pending_take_down(db, gofile));
  ASSERT_TRUE(keep_pending_take_down(db, ombrail));
  // Kept again (a pass that failed once more): the first row stays as it was.
  ASSERT_TRUE(keep_pending_take_down(db, row(UploadService::kGoFile, "c1", "2026-01-03T00:00:00+00:00")));
  EXPECT_EQ(list_pending_take_downs(db).value(), (std::vector<PendingTakeDown>{ombrail, gofile}));

  ASSERT_TRUE(remove_pending_take_down(db, UploadService::kGoFile, "c2"));  // no such row
  ASSERT_TRUE(remove_pending_take_down(db, UploadService::kOmbrail, "c1"));
  EXPECT_EQ(list_pending_take_downs(db).value(), std::vector<PendingTakeDown>{gofile});

  // Only the two services that make copies can own a take-down.
  auto legacy = keep_pending_take_down(db, row(UploadService::kLegacy, "l1", "2026-01-01T00:00:00+00:00"));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().code(), errors::kDatabaseError);
}

// A table written by another version, or damaged: rows this version cannot read are left
// out of the listing and left in the table, and every other row is still listed.
TEST_F(DatabaseTest, RowsThatCannotBeReadAreSkippedAndKept) {
  auto db = open();
  exec(db,
       "DROP TABLE pending_take_downs;"
       "CREATE TABLE pending_take_downs (service, remote_id, credential_scope, created_at,"
       " PRIMARY KEY (service, remote_id));");
  const auto first = row(UploadService::kOmbrail, "AbC123_-xyZ78901", "2026-01-03T00:00:00+00:00");
  const auto second = row(UploadService::kGoFile, "c1", "2026-01-05T00:00:00+00:00", "gofile-fallback");
  ASSERT_TRUE(keep_pending_take_down(db, first));
  ASSERT_TRUE(keep_pending_take_down(db, second));
  const std::vector<std::string> odd = {
      "'ombrail', NULL, NULL, '2026-01-01T00:00:00+00:00'",    // no remote id
      "'ombrail', 'r2', NULL, NULL",                           // no time
      "'dropbox', 'r3', NULL, '2026-01-02T00:00:00+00:00'",    // a service this version does not know
      "'legacy', 'r4', NULL, '2026-01-02T00:00:00+00:00'",     // a service that makes no copies
      "NULL, 'r5', NULL, '2026-01-02T00:00:00+00:00'",         // no service
      "'gofile', 'r6', 7, '2026-01-04T00:00:00+00:00'",        // a scope that is not text
      "'gofile', X'00ff', NULL, '2026-01-04T00:00:00+00:00'",  // a remote id that is not text
      "'ombrail', '', NULL, '2026-01-04T00:00:00+00:00'",      // an empty remote id
  };
  for (const auto& values : odd) exec(db, "INSERT INTO pending_take_downs VALUES (" + values + ")");

  auto listed = list_pending_take_downs(db);
  ASSERT_TRUE(listed) << listed.error().debug_string();
  EXPECT_EQ(*listed, (std::vector<PendingTakeDown>{first, second}));
  EXPECT_EQ(testing::count(db, "SELECT COUNT(*) FROM pending_take_downs"), 10);
}

}  // namespace
}  // namespace kestrum
