// A thin owner of one SQLite connection and its prepared statements.
//
// Values only ever reach SQL as bound parameters. Column reads check the stored
// type first: SQLite would otherwise convert silently (NULL to "", text to 0), and
// a wrong value must never pass for a right one.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrum {

// One value bound to a statement parameter: NULL, a 64-bit integer or UTF-8 text.
class SqlParam {
 public:
  SqlParam(std::nullopt_t) {}
  SqlParam(std::int64_t value) : value_(value) {}
  SqlParam(std::string_view value) : value_(value) {}
  SqlParam(const std::string& value) : value_(std::string_view(value)) {}
  SqlParam(const char* value) : value_(std::string_view(value)) {}
  SqlParam(const std::optional<std::string>& value) {
    if (value) value_ = std::string_view(*value);
  }
  // Unsigned sizes and flags must be range-checked by the caller first.
  SqlParam(std::uint64_t) = delete;
  SqlParam(bool) = delete;

  const std::variant<std::monostate, std::int64_t, std::string_view>& value() const { return value_; }

 private:
  std::variant<std::monostate, std::int64_t, std::string_view> value_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds ?1, ?2, ... in order. Text that is not UTF-8 is refused, so that
  // nothing is stored that could not be read back.
  Result<void> bind(std::initializer_list<SqlParam> params);

  // Moves to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Result<void> run();

  // Typed reads of the current row; a NULL, a number or a blob where text is
  // expected (or text that is not UTF-8) is DATABASE_ERROR, never a converted value.
  Result<std::string> column_text(int column) const;
  Result<std::string_view> column_text_view(int column) const;  // valid until the next step
  Result<std::optional<std::string>> column_optional_text(int column) const;
  Result<std::optional<std::string_view>> column_optional_text_view(int column) const;  // until the next step
  Result<std::int64_t> column_int64(int column) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  AppError error() const;

  sqlite3_stmt* statement_ = nullptr;
};

// Steps through every row, turning each into a value with `from_row(statement)` (which
// returns Result<T>); the first failure ends the listing.
template <class FromRow>
auto collect_rows(Statement& statement, FromRow from_row)
    -> Result<std::vector<typename std::invoke_result_t<FromRow, const Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<FromRow, const Statement&>::value_type> rows;
  while (KESTRUM_TRY(statement.step())) rows.push_back(KESTRUM_TRY(from_row(std::as_const(statement))));
  return rows;
}

class Connection {
 public:
  // Opens (creating when missing) a file for reading and writing. The caller
  // serialises every use of the connection, so SQLite's own mutex is left off.
  static Result<Connection> open(const std::string& file_name);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs fixed SQL text (one or more statements) that takes no parameters.
  Result<void> execute(std::string_view sql);
  // Compiles exactly one statement.
  Result<Statement> prepare(std::string_view sql);

  Result<void> set_busy_timeout(int milliseconds);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while an explicit transaction is open.
  bool in_transaction() const;
  // Runs `work` between BEGIN IMMEDIATE and COMMIT: all of it is written, or (on any failure,
  // whose error is answered) none. The write lock is taken at the start, so a transaction
  // that has read and then needs to write does not fail on another's lock half-way.
  Result<void> write_transaction(const std::function<Result<void>()>& work);
  // True when the last failure was another connection's lock (SQLITE_BUSY).
  bool last_failure_was_busy() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  AppError error() const;

  sqlite3* db_ = nullptr;
};

}  // namespace kestrum
