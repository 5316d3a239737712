/*
 * Checks how prepared statements bind, run and read values, each test working on a fresh on-disk
 * database with one untyped table. Written values are read back through quote(), which shows the
 * storage class along with the value, so text, numbers and NULL cannot be mistaken for one
 * another. Reads are judged by what the typed column calls accept, and failures by their error
 * code and the SQLite text kept as the internal cause.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "db/sqlite.h"
#include "db_fixture.h"

namespace kestrum {
namespace {

using testing::exec;
using testing::texts;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(db_, "CREATE TABLE t (v)");  // no declared type: values keep the class they were given
  }
  testing::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the connection closes before its directory
  // object goes.
  Connection db_ = Connection::open((dir_ / "t.sqlite3").string()).value();
};

enum class Read { kText, kOptionalText, kInt64 };

TEST_F(SqliteTest, TypedReadsRefuseWhatSqliteWouldConvert) {
  struct Case {
    const char* stored;
    Read read;
    bool accepted;
  } cases[] = {
      {"'abc'", Read::kText, true},
      {"''", Read::kText, true},
      {"NULL", Read::kText, false},                 // would read as ""
      {"42", Read::kText, false},                   // would read as "42"
      {"X'616263'", Read::kText, false},            // a blob that happens to hold text
      {"CAST(X'FF' AS TEXT)", Read::kText, false},  // text that is not UTF-8
      {"NULL", Read::kOptionalText, true},
      {"2.5", Read::kOptionalText, false},
      {"42", Read::kInt64, true},
      {"'42'", Read::kInt64, false},   // would read as 42
      {"'abc'", Read::kInt64, false},  // would read as 0
      {"1.5", Read::kInt64, false},    // would read as 1
      {"NULL", Read::kInt64, false},   // would read as 0
  };
  for (const auto& c : cases) {
    exec(db_, "DELETE FROM t");
    // The stored text is spliced in as an SQL expression rather than bound, since its literal form
    // decides the storage class the row gets.
    exec(db_, std::string("INSERT INTO t VALUES (") + c.stored + ")");
    auto statement = db_.prepare("SELECT v FROM t").value();
    ASSERT_TRUE(statement.step().value());
    // Stays empty when the read is accepted, so one check below serves all three kinds of read.
    std::optional<AppError> error;
    switch (c.read) {
      case Read::kText:
        if (auto r = statement.column_text(0); !r) error = r.error();
        break;
      case Read::kOptionalText:
        if (auto r = statement.column_optional_text(0); !r) error = r.error();
        break;
      case Read::kInt64:
        if (auto r = statement.column_int64(0); !r) error = r.error();
        break;
    }
    EXPECT_EQ(!error.has_value(), c.accepted) << c.stored;
    if (error) {
      EXPECT_EQ(error->code(), errors::kDatabaseError) << c.stored;
    }
  }
}

TEST_F(SqliteTest, BoundValuesAreStoredLiterallyAndReadBack) {
  auto insert = db_.prepare("INSERT INTO t VALUES (?1), (?2), (?3)").value();
  const std::string hostile = "x'); DROP TABLE t; --";
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
  // fit the signed type before the minus is applied.
  ASSERT_TRUE(insert.bind({hostile, std::int64_t{-9223372036854775807 - 1}, std::nullopt}).has_value());
  ASSERT_TRUE(insert.run().has_value());
  // quote() doubles the inner quote mark, and NULL comes back bare, unlike the text 'NULL'.
  EXPECT_EQ(texts(db_, "SELECT quote(v) FROM t ORDER BY rowid"),
            (std::vector<std::string>{"'x''); DROP TABLE t; --'", "-9223372036854775808", "NULL"}));
}

TEST_F(SqliteTest, EmptyTextIsBoundAsTextNotNull) {
  // A default-made view has no data pointer, which SQLite would take for NULL.
  auto insert = db_.prepare("INSERT INTO t VALUES (?1), (?2)").value();
  ASSERT_TRUE(insert.bind({std::string_view(), std::string()}).has_value());
  ASSERT_TRUE(insert.run().has_value());
  EXPECT_EQ(texts(db_, "SELECT quote(v) FROM t ORDER BY rowid"), (std::vector<std::string>{"''", "''"}));
}

TEST_F(SqliteTest, RefusesTextThatCouldNotBeReadBack) {
  auto insert = db_.prepare("INSERT INTO t VALUES (?1)").value();
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The refusal comes at bind,
  // before a row exists that column_text would reject.
  auto bound = insert.bind({std::string_view("\xC3\x28", 2)});
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().code(), errors::kDatabaseError);
}

TEST_F(SqliteTest, RefusesAWrongParameterCount) {
  auto insert = db_.prepare("INSERT INTO t VALUES (?1)").value();
  EXPECT_FALSE(insert.bind({}).has_value());
  EXPECT_FALSE(insert.bind({"a", "b"}).has_value());
}

TEST_F(SqliteTest, PrepareTakesExactlyOneStatement) {
  auto two = db_.prepare("SELECT 1; DELETE FROM t");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().code(), errors::kDatabaseError);
  // A closing semicolon and white space do not count as a second statement.
  EXPECT_TRUE(db_.prepare("SELECT 1;\n").has_value());
}

TEST_F(SqliteTest, FailuresCarrySqliteTextAsInternalCause) {
  auto missing = db_.prepare("SELECT * FROM missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), errors::kDatabaseError);
  EXPECT_EQ(missing.error().message(), errors::kDatabaseErrorMessage);
  EXPECT_EQ(missing.error().internal_cause(), "no such table: missing");

  exec(db_, "CREATE TABLE u (id INTEGER PRIMARY KEY)");
  auto insert = db_.prepare("INSERT INTO u VALUES (1)").value();
  ASSERT_TRUE(insert.run().has_value());
  // The same SQL still compiles; the duplicate key shows only when the statement runs, so this
  // covers the run path where the missing table covered prepare.
  auto again = db_.prepare("INSERT INTO u VALUES (1)").value().run();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().internal_cause(), "UNIQUE constraint failed: u.id");
}

}  // namespace
}  // namespace kestrum
