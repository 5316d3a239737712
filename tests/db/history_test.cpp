/*
 * Tests the upload history table: inserting, listing, finding, renewing, marking as deleted and
 * purging. Most tests insert entries built by entry() and compare whole HistoryEntry values, so a
 * change to any compared field shows up. Rows that the insert call would not write are made with
 * SQL, to check that reading fails as a whole instead of skipping them. Time comes from the
 * fixture's clock, which moves only when a test advances it, so timestamps and purge limits can be
 * checked exactly.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "db/history.h"
#include "db_fixture.h"

namespace kestrum {
namespace {

using testing::count;
using testing::days_ago;
using testing::exec;
using testing::texts;

// An available entry with an object key and an expiry but no credential scope. Tests vary the id
// and creation time, which decide identity and listing order.
HistoryEntry entry(std::string id, std::string created_at) {
  return HistoryEntry{
      .id = std::move(id),
      .title = "Report",
      .service = UploadService::kOmbrail,
      .credential_scope = std::nullopt,
      .legacy_service = std::nullopt,
      .remote_id = "r-1",
      .object_key = "objects/1",
      .size = 1234,
      .mime_type = "application/pdf",
      .created_at = std::move(created_at),
      .expires_at = "2026-12-24T00:00:00Z",
      .deleted_at = std::nullopt,
      .status = "available",
  };
}

class HistoryTest : public testing::DatabaseTest {
 protected:
  Connection db_ = open();

  void insert(const HistoryEntry& e) {
    auto done = insert_history_entry(db_, e);
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
  }
  // Ids in listing order. The list is kept in a local because, before C++23, looping straight over
  // value() of a temporary result would leave the loop reading a destroyed object.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    const auto entries = list_history_entries(db_).value();
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }
};

TEST(HistoryEntryTest, PageFormHasTwelveKeysAndNoCredentialScope) {
  HistoryEntry e = entry("h-1", "2026-12-17T00:00:00+00:00");
  e.service = UploadService::kGoFile;
  // Set on purpose: the expected text below has no such key, so the scope must not reach the page.
  e.credential_scope = "gofile-guest-scope";
  e.object_key = std::nullopt;
  EXPECT_EQ(write_json(history_entry_to_json(e)).value(),
            R"({"id":"h-1","title":"Report","service":"gofile","legacyService":null,"remoteId":"r-1",)"
            R"("objectKey":null,"size":1234,"mimeType":"application/pdf","createdAt":"2026-12-17T00:00:00+00:00",)"
            R"("expiresAt":"2026-12-24T00:00:00Z","deletedAt":null,"status":"available"})");
}

TEST_F(HistoryTest, EmptyTableListsNothingAndFindsNothing) {
  EXPECT_TRUE(list_history_entries(db_).value().empty());
  auto found = find_history_entry(db_, "h-1");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), AppError(errors::kHistoryNotFound, "The history item no longer exists."));
}

TEST_F(HistoryTest, RowsRoundTripNewestFirstDeletedOnesIncluded) {
  HistoryEntry legacy = entry("h-old", "2026-01-01T00:00:00+00:00");
  legacy.service = UploadService::kLegacy;
  legacy.legacy_service = "transfer";
  legacy.object_key = std::nullopt;
  legacy.expires_at = std::nullopt;
  legacy.status = "unknown";
  HistoryEntry gofile = entry("h-new", "2026-12-01T00:00:00.5+00:00");
  gofile.service = UploadService::kGoFile;
  gofile.credential_scope = "scope";
  HistoryEntry deleted = entry("h-mid", "2026-06-01T00:00:00+00:00");
  deleted.deleted_at = "2026-06-02T00:00:00+00:00";
  deleted.status = "deleted";
  // Inserted as January, December, June. The expected order, December, June, January, matches
  // neither the insertion order nor its reverse, so it has to come from created_at.
  insert(legacy);
  insert(gofile);
  insert(deleted);

  EXPECT_EQ(list_history_entries(db_).value(), (std::vector<HistoryEntry>{gofile, deleted, legacy}));
  EXPECT_EQ(find_history_entry(db_, "h-mid").value(), deleted);

  // The page's listing text is written straight from the rows: byte for byte what the
  // page form of each listed entry gives, escapes included.
  HistoryEntry odd = entry("h-odd", "2026-03-01T00:00:00+00:00");
  // The NUL is added as a separate one-character string, because inside the literal it would end
  // the text early and "end" would be lost.
  odd.title = std::string("q\"b\\s/\x01\x1f\x7f\b\f\n\r\t \u00e9 \u2028 \U0001F511 ") + std::string(1, '\0') + "end";
  insert(odd);
  // Builds the expected text the slow way, entry by entry, as the reference for the text written
  // directly from the rows.
  OrderedJson page = OrderedJson::array();
  auto entries = list_history_entries(db_).value();
  for (auto& listed : entries) page.push_back(history_entry_to_json(std::move(listed)));
  EXPECT_EQ(history_page_json(db_).value(), write_json(page).value());
  exec(db_, "DELETE FROM history");
  // With no rows the page is still a valid, empty JSON array.
  EXPECT_EQ(history_page_json(db_).value(), "[]");
  EXPECT_FALSE(find_history_entry(db_, "H-MID").has_value());
}

TEST_F(HistoryTest, AnUndecodableRowFailsTheWholeListing) {
  // The value is an SQL literal pasted into the UPDATE as it stands, which is why text carries its
  // own quotes and blobs use X'..'. The cast case stores text whose bytes are not valid UTF-8, so
  // the storage type is right and the content is wrong.
  struct Case {
    const char* label;
    const char* column;
    const char* value;
  } cases[] = {
      {"unknown service", "service", "'dropbox'"},
      {"service in other letter case", "service", "'GoFile'"},
      {"negative size", "size", "-1"},
      {"size stored as text", "size", "'big'"},
      {"size stored as real", "size", "12.5"},
      {"title stored as blob", "title", "X'4142'"},
      {"title not UTF-8", "title", "CAST(X'C328' AS TEXT)"},
      {"scope stored as blob", "credential_scope", "X'41'"},
  };
  // The good row is the newer one and sorts ahead of the bad one, so a listing that stopped at the
  // first bad row and returned the rest would be caught.
  insert(entry("h-good", "2026-01-01T00:00:00+00:00"));
  insert(entry("h-bad", "2025-01-01T00:00:00+00:00"));
  exec(db_, "PRAGMA ignore_check_constraints = ON");  // as another program could have written it
  for (const auto& c : cases) {
    exec(db_, std::string("UPDATE history SET ") + c.column + " = " + c.value + " WHERE id = 'h-bad'");
    auto listed = list_history_entries(db_);
    ASSERT_FALSE(listed.has_value()) << c.label;
    EXPECT_EQ(listed.error().code(), errors::kDatabaseError) << c.label;
    auto page = history_page_json(db_);
    ASSERT_FALSE(page.has_value()) << c.label;
    // Both ways of producing the listing must report the same error, not merely both fail.
    EXPECT_EQ(page.error(), listed.error()) << c.label;
    // Finding a good row fails too: no partial answers.
    EXPECT_FALSE(find_history_entry(db_, "h-good").has_value()) << c.label;
    // Resets all four columns that the cases touch, whichever one was changed, so each round has a
    // single fault.
    exec(db_,
         "UPDATE history SET service = 'ombrail', size = 1, title = 'Report', credential_scope = NULL "
         "WHERE id = 'h-bad'");
  }
  // Shows that the repair worked, so the two errors below come from their own updates.
  ASSERT_TRUE(list_history_entries(db_).has_value());
  exec(db_, "UPDATE history SET service = 'Ombrail' WHERE id = 'h-bad'");
  // The code is the same for many failures; the internal cause tells which check refused the row.
  EXPECT_EQ(list_history_entries(db_).error().internal_cause(), "invalid upload service");
  exec(db_, "UPDATE history SET service = 'ombrail', size = -5 WHERE id = 'h-bad'");
  EXPECT_EQ(list_history_entries(db_).error().internal_cause(), "invalid size");
}

TEST_F(HistoryTest, SizeMustFitASigned64BitInteger) {
  HistoryEntry largest = entry("h-max", "2026-01-01T00:00:00+00:00");
  // 2^63 - 1 fits SQLite's signed integer. The next number, 2^63, is refused below before anything
  // is written.
  largest.size = 9223372036854775807ull;
  insert(largest);
  EXPECT_EQ(find_history_entry(db_, "h-max").value().size, 9223372036854775807ull);

  HistoryEntry beyond = entry("h-beyond", "2026-01-01T00:00:00+00:00");
  beyond.size = 9223372036854775808ull;
  auto refused = insert_history_entry(db_, beyond);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError(errors::kInvalidInput, "File size is too large."));
  EXPECT_EQ(count(db_, "SELECT count(*) FROM history"), 1);
}

TEST_F(HistoryTest, InsertsTheSchemaRefusesAreDatabaseErrors) {
  insert(entry("h-1", "2026-01-01T00:00:00+00:00"));
  HistoryEntry bad_status = entry("h-2", "2026-01-01T00:00:00+00:00");
  bad_status.status = "gone";
  // Two different refusals: an id already in the table, and a status outside the permitted set.
  // Both surface as database errors instead of invalid input.
  for (const HistoryEntry& e : {entry("h-1", "2026-02-01T00:00:00+00:00"), bad_status}) {
    auto refused = insert_history_entry(db_, e);
    ASSERT_FALSE(refused.has_value()) << e.id;
    EXPECT_EQ(refused.error().code(), errors::kDatabaseError);
  }
  // The duplicate neither replaced the first row nor added another.
  EXPECT_EQ(ids(), std::vector<std::string>{"h-1"});
}

TEST_F(HistoryTest, RenewalTouchesOnlyRowsThatAreNotDeleted) {
  HistoryEntry unknown = entry("h-unknown", "2026-01-01T00:00:00+00:00");
  unknown.status = "unknown";
  HistoryEntry expired = entry("h-expired", "2026-01-02T00:00:00+00:00");
  expired.status = "expired";
  HistoryEntry deleted = entry("h-deleted", "2026-01-03T00:00:00+00:00");
  deleted.status = "deleted";
  deleted.deleted_at = "2026-01-04T00:00:00+00:00";
  for (const auto& e : {unknown, expired, deleted}) insert(e);

  // All four calls succeed, including those for a deleted row and an unknown id. Success therefore
  // does not tell a caller that a row was changed.
  ASSERT_TRUE(set_history_expiry(db_, "h-unknown", "2027-01-01T00:00:00Z").has_value());
  // Passing no expiry clears the stored one, and the row becomes available just as it does with a
  // new date.
  ASSERT_TRUE(set_history_expiry(db_, "h-expired", std::nullopt).has_value());
  ASSERT_TRUE(set_history_expiry(db_, "h-deleted", "2027-01-01T00:00:00Z").has_value());
  ASSERT_TRUE(set_history_expiry(db_, "no-such-id", "2027-01-01T00:00:00Z").has_value());

  auto renewed = find_history_entry(db_, "h-unknown").value();
  EXPECT_EQ(renewed.status, "available");
  EXPECT_EQ(renewed.expires_at, "2027-01-01T00:00:00Z");
  auto cleared = find_history_entry(db_, "h-expired").value();
  EXPECT_EQ(cleared.status, "available");
  EXPECT_EQ(cleared.expires_at, std::nullopt);
  // Compares the whole entry, so neither the expiry nor the status of a deleted row may have
  // moved.
  EXPECT_EQ(find_history_entry(db_, "h-deleted").value(), deleted);
}

TEST_F(HistoryTest, MarkingDeletedStampsTheCurrentTimeEachTime) {
  insert(entry("h-1", "2026-01-01T00:00:00+00:00"));
  ASSERT_TRUE(mark_history_deleted(db_, "h-1", clock_).has_value());
  // 1500 microseconds later, the second call must overwrite the first deletion time. The stamp
  // becomes .001500, with six decimals.
  clock_.advance(std::chrono::microseconds(1500));
  ASSERT_TRUE(mark_history_deleted(db_, "h-1", clock_).has_value());
  ASSERT_TRUE(mark_history_deleted(db_, "no-such-id", clock_).has_value());

  auto marked = find_history_entry(db_, "h-1").value();
  EXPECT_EQ(marked.status, "deleted");
  EXPECT_EQ(marked.deleted_at, store_timestamp_now(clock_));
  EXPECT_EQ(marked.deleted_at, "2026-12-17T00:00:00.001500+00:00");
}

TEST_F(HistoryTest, PurgeRemovesOnlyDeletedRowsOlderThanTheRetention) {
  // The age goes into created_at, while deleted_at is one day ago for each such row. Since 91 days
  // is purged and 89 is kept under a retention of 90, the purge must measure from creation, not
  // from deletion.
  auto deleted_row = [&](std::string id, int age_days) {
    HistoryEntry e = entry(std::move(id), days_ago(clock_, age_days));
    e.status = "deleted";
    e.deleted_at = days_ago(clock_, 1);
    return e;
  };
  insert(deleted_row("deleted-91", 91));
  insert(deleted_row("deleted-89", 89));
  // Far beyond the retention but not deleted, so it has to stay.
  insert(entry("available-400", days_ago(clock_, 400)));

  EXPECT_EQ(purge_deleted_history(db_, 90, clock_).value(), 1u);
  EXPECT_EQ(ids(), (std::vector<std::string>{"deleted-89", "available-400"}));
  // A second run finds nothing left to remove and reports zero, not an error.
  EXPECT_EQ(purge_deleted_history(db_, 90, clock_).value(), 0u);
}

TEST_F(HistoryTest, AHugeRetentionSaturatesAndPurgesNothing) {
  // Old and deleted, so any cutoff later than 1970 would remove it.
  HistoryEntry ancient = entry("ancient", "1970-01-01T00:00:00+00:00");
  ancient.status = "deleted";
  ancient.deleted_at = "1970-01-02T00:00:00+00:00";
  insert(ancient);
  // From the largest 32-bit value down to one that needs no saturation. A signed 64-bit count of
  // nanoseconds spans just under 106,752 days, so that case is the first whole number to overflow
  // it. 30,000 days is about 82 years, which fits and puts the cutoff in the 1940s, still before
  // the row.
  for (std::uint32_t days : {4'294'967'295u, 3'650'000u, 106'752u, 30'000u}) {
    auto purged = purge_deleted_history(db_, days, clock_);
    ASSERT_TRUE(purged.has_value()) << days << ": " << purged.error().debug_string();
    EXPECT_EQ(*purged, 0u) << days;
  }
  EXPECT_EQ(ids(), std::vector<std::string>{"ancient"});
  // One day of retention removes the row, which proves it was eligible all along and was spared
  // above because of the cutoff.
  EXPECT_EQ(purge_deleted_history(db_, 1, clock_).value(), 1u);  // the connection is still fine
}

}  // namespace
}  // namespace kestrum
