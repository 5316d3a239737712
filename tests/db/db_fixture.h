// A fresh database in a private folder, a clock that stands still, and small
// helpers to look at the file the way SQLite sees it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store_time.h"
#include "db/database.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrum::testing {

// Runs fixed SQL, failing the test when SQLite refuses it.
inline void exec(Connection& db, std::string_view sql) {
  auto done = db.execute(sql);
  ASSERT_TRUE(done.has_value()) << done.error().debug_string() << "\n" << sql;
}

// The first column of every row; the query renders what it needs as text
// (quote() shows NULL, numbers and text apart).
inline std::vector<std::string> texts(Connection& db, std::string_view sql) {
  std::vector<std::string> out;
  auto statement = db.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << statement.error().debug_string() << "\n" << sql;
    return out;
  }
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) {
      if (!row) ADD_FAILURE() << row.error().debug_string();
      return out;
    }
    auto text = statement->column_text(0);
    if (!text) {
      ADD_FAILURE() << text.error().debug_string();
      return out;
    }
    out.push_back(*text);
  }
}

inline std::int64_t count(Connection& db, std::string_view sql) {
  auto rows = texts(db, "SELECT CAST((" + std::string(sql) + ") AS TEXT)");
  return rows.size() == 1 ? std::stoll(rows[0]) : -1;
}

// Every row of a table, columns quoted and joined by '|', in rowid order.
inline std::vector<std::string> table_rows(Connection& db, const std::string& table) {
  std::string select;
  for (const auto& column : texts(db, "SELECT name FROM pragma_table_info('" + table + "')")) {
    select += (select.empty() ? "" : " || '|' || ") + ("quote(\"" + column + "\")");
  }
  return texts(db, "SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid");
}

// Every table and index with its SQL, then every row of the given tables:
// equal dumps mean nothing changed.
inline std::vector<std::string> dump(Connection& db, std::initializer_list<std::string> tables = {}) {
  auto out = texts(db, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  for (const auto& table : tables) {
    for (auto& row : table_rows(db, table)) out.push_back(table + ": " + row);
  }
  return out;
}

inline std::string days_ago(const Clock& clock, int days) {
  return format_store_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now()) -
                                std::chrono::days(days));
}

class DatabaseTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "kestrum.sqlite3"; }
  Connection open() {
    auto db = open_database(file(), clock_);
    if (!db) throw std::runtime_error(db.error().debug_string());
    return std::move(*db);
  }

  TempDir dir_;
  FakeClock clock_;
};

}  // namespace kestrum::testing
