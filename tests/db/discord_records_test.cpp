/*
 * Tests how Discord sends and favourite users are written to the SQLite database and read back. A
 * test takes a ready record from send(), changes the fields it cares about, inserts it through the
 * fixture and checks what the listing returns. Raw SQL stands in where a value cannot come through
 * the insert call, or where the listing does not show a column. Sends and history rows are linked:
 * the history row has to exist when a send naming it goes in, and may be purged later.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "db/discord_records.h"
#include "db/history.h"
#include "db_fixture.h"

namespace kestrum {
namespace {

using testing::count;
using testing::days_ago;
using testing::exec;
using testing::texts;

// A send that went through, with no history link, so it can be inserted into an empty database.
// Tests that need a link set upload_history_id and insert that history row first.
DiscordSendRecord send(std::string id, std::string created_at) {
  return DiscordSendRecord{
      .id = std::move(id),
      .upload_history_id = std::nullopt,
      .recipient_id = "80351110224678912",
      .recipient_display_name = "Ada",
      .content_kind = "file",
      .display_name = "report.pdf",
      .size = 2048,
      .upload_service = "ombrail",
      .remote_id = "r-1",
      .status = "sent",
      .message_id = "1100000000000000001",
      .created_at = std::move(created_at),
      .scan_status = "clear",
      .error_code = std::nullopt,
  };
}

class DiscordRecordsTest : public testing::DatabaseTest {
 protected:
  // Opened while the fixture is being built. The base class members, the folder and the clock that
  // open() uses, are constructed before this one.
  Connection db_ = open();

  void insert(const DiscordSendRecord& r) {
    auto done = insert_discord_send(db_, r);
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
  }
  // A deleted row gets created_at as its deletion time too, so one date gives the row its age.
  void insert_history(const std::string& id, const std::string& created_at, bool deleted) {
    HistoryEntry e;
    e.id = id;
    e.title = "t";
    e.remote_id = "r";
    e.size = 1;
    e.mime_type = "text/plain";
    e.created_at = created_at;
    e.status = deleted ? "deleted" : "available";
    if (deleted) e.deleted_at = created_at;
    ASSERT_TRUE(insert_history_entry(db_, e).has_value());
  }
};

TEST(DiscordSendRecordTest, PageFormHasFourteenKeysInOrder) {
  DiscordSendRecord r = send("s-1", "2026-12-17T00:00:00+00:00");
  r.upload_history_id = "h-1";
  r.remote_id = std::nullopt;
  r.status = "uploaded-dm-failed";
  r.message_id = std::nullopt;
  r.error_code = "DISCORD_TIMEOUT";
  // Comparing the whole text pins key order as well as values, and shows that unset optionals
  // appear as null instead of being left out.
  EXPECT_EQ(write_json(discord_send_record_to_json(r)).value(),
            R"({"id":"s-1","uploadHistoryId":"h-1","recipientId":"80351110224678912","recipientDisplayName":"Ada",)"
            R"("contentKind":"file","displayName":"report.pdf","size":2048,"uploadService":"ombrail",)"
            R"("remoteId":null,"status":"uploaded-dm-failed","messageId":null,)"
            R"("createdAt":"2026-12-17T00:00:00+00:00","scanStatus":"clear","errorCode":"DISCORD_TIMEOUT"})");
}

TEST_F(DiscordRecordsTest, SendsRoundTripNewestFirst) {
  EXPECT_TRUE(list_discord_sends(db_).value().empty());
  insert_history("h-1", "2026-01-01T00:00:00+00:00", false);
  DiscordSendRecord older = send("s-old", "2026-01-01T00:00:00+00:00");
  older.upload_history_id = "h-1";
  DiscordSendRecord newer = send("s-new", "2026-02-01T00:00:00+00:00");
  newer.upload_service = std::nullopt;
  newer.remote_id = std::nullopt;
  newer.status = "failed";
  newer.message_id = std::nullopt;
  newer.scan_status = "acknowledged";
  newer.error_code = "DISCORD_TIMEOUT";
  // The older send goes in first, so a listing in insertion order would fail the comparison below.
  insert(older);
  insert(newer);
  EXPECT_EQ(list_discord_sends(db_).value(), (std::vector<DiscordSendRecord>{newer, older}));
}

TEST_F(DiscordRecordsTest, ANegativeStoredSizeListsAsZero) {
  insert(send("s-1", "2026-01-01T00:00:00+00:00"));
  // The record's size is unsigned, so a negative number can only get into the table through SQL.
  exec(db_, "UPDATE discord_sends SET size = -5");
  EXPECT_EQ(list_discord_sends(db_).value().at(0).size, 0u);
}

TEST_F(DiscordRecordsTest, AnUnreadableRowFailsTheListing) {
  insert(send("s-1", "2026-01-01T00:00:00+00:00"));
  // Each change gives one column the wrong storage type. X'31' holds the byte of the digit 1, yet
  // it still fails, because it is a blob and not text.
  for (const char* change : {"size = 'many'", "display_name = X'00'", "message_id = X'31'"}) {
    exec(db_, std::string("UPDATE discord_sends SET ") + change);
    auto listed = list_discord_sends(db_);
    ASSERT_FALSE(listed.has_value()) << change;
    EXPECT_EQ(listed.error().code(), errors::kDatabaseError) << change;
    // Starts again from a good row, so that the next change is the only fault in the table.
    exec(db_, "DELETE FROM discord_sends");
    insert(send("s-1", "2026-01-01T00:00:00+00:00"));
  }
}

TEST_F(DiscordRecordsTest, RefusedInsertsWriteNothing) {
  DiscordSendRecord too_large = send("s-big", "2026-01-01T00:00:00+00:00");
  // 2^63, one more than a signed 64-bit SQLite integer can hold. It is refused as invalid input,
  // unlike the two records below, which end in a database error.
  too_large.size = 9223372036854775808ull;
  auto refused = insert_discord_send(db_, too_large);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError(errors::kInvalidInput, "Discord send size is too large."));

  DiscordSendRecord bad_status = send("s-2", "2026-01-01T00:00:00+00:00");
  bad_status.status = "delivered";
  DiscordSendRecord no_history = send("s-3", "2026-01-01T00:00:00+00:00");
  no_history.upload_history_id = "no-such-history-row";
  for (const auto& r : {bad_status, no_history}) {
    auto failed = insert_discord_send(db_, r);
    ASSERT_FALSE(failed.has_value()) << r.id;
    EXPECT_EQ(failed.error().code(), errors::kDatabaseError) << r.id;
  }
  EXPECT_EQ(count(db_, "SELECT count(*) FROM discord_sends"), 0);

  DiscordSendRecord largest = send("s-max", "2026-01-01T00:00:00+00:00");
  // 2^63 - 1, the largest size that is accepted, has to come back without loss.
  largest.size = 9223372036854775807ull;
  insert(largest);
  EXPECT_EQ(list_discord_sends(db_).value().at(0).size, 9223372036854775807ull);
}

TEST_F(DiscordRecordsTest, ASendWhoseHistoryRowWasPurgedIsStillListed) {
  insert_history("h-purged", days_ago(clock_, 100), true);
  DiscordSendRecord r = send("s-1", days_ago(clock_, 100));
  r.upload_history_id = "h-purged";
  insert(r);
  // The row is 100 days old and the retention is 90, so exactly this one goes.
  ASSERT_EQ(purge_deleted_history(db_, 90, clock_).value(), 1u);

  auto listed = list_discord_sends(db_).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "s-1");
  // Purging the history row empties the link but leaves the send in place.
  EXPECT_EQ(listed[0].upload_history_id, std::nullopt);
  EXPECT_EQ(discord_send_record_to_json(listed[0])["uploadHistoryId"], nullptr);
}

TEST_F(DiscordRecordsTest, FavouritesAreASetThatKeepsTheFirstStar) {
  EXPECT_TRUE(list_discord_favorites(db_).value().empty());
  ASSERT_TRUE(set_discord_favorite(db_, "1001", true, clock_).has_value());
  const std::string first_star = store_timestamp_now(clock_);
  // Moves time on, so a second star that rewrote the row would show a different created_at.
  clock_.advance(std::chrono::hours(1));
  ASSERT_TRUE(set_discord_favorite(db_, "1001", true, clock_).has_value());
  ASSERT_TRUE(set_discord_favorite(db_, "1002", true, clock_).has_value());
  // Removing a star that was never set succeeds and adds no row.
  ASSERT_TRUE(set_discord_favorite(db_, "9999", false, clock_).has_value());

  EXPECT_EQ(list_discord_favorites(db_).value(), (std::unordered_set<std::string>{"1001", "1002"}));
  EXPECT_EQ(texts(db_, "SELECT created_at FROM discord_favorites WHERE user_id = '1001'"),
            std::vector<std::string>{first_star});

  ASSERT_TRUE(set_discord_favorite(db_, "1001", false, clock_).has_value());
  EXPECT_EQ(list_discord_favorites(db_).value(), std::unordered_set<std::string>{"1002"});
}

}  // namespace
}  // namespace kestrum
