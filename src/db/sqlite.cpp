/*
 * Wraps SQLite's C handles in movable owners and turns its failure codes into database errors
 * carried by Result. A Connection compiles SQL text into a Statement; the caller binds parameters,
 * then steps until the rows run out, reading columns between steps. Error texts and codes live on
 * the connection, so they have to be read before another call on it replaces them. A Statement may
 * outlive its Connection, because sqlite3_close_v2 puts off the real close until the last
 * statement is finalized.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"

namespace kestrum {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// Builds, for a NULL found in column 1 named "scope" where text is wanted, "invalid column type
// null at index: 1, name: scope, expected text". SQLite may answer a null name, which fmt must not
// be given, hence the "?".
AppError column_type_error(sqlite3_stmt* statement, int column, int found, std::string_view expected) {
  const char* name = sqlite3_column_name(statement, column);
  return database_error(fmt::format("invalid column type {} at index: {}, name: {}, expected {}",
                                    storage_class_name(found), column, name ? name : "?", expected));
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Without this the statement held so far would leak. Finalizing a null handle does nothing, so
    // a moved-from target can be assigned to again.
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

AppError Statement::error() const { return database_error(sqlite3_errmsg(sqlite3_db_handle(statement_))); }

Result<void> Statement::bind(std::initializer_list<SqlParam> params) {
  // SQLite runs unbound parameters as NULL, so a list that is too short has to fail here. The
  // expected count is the highest parameter number: ?1 used twice counts once.
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(statement_)) {
    return fail(database_error(fmt::format("wrong number of parameters: {} given, {} expected", params.size(),
                                           sqlite3_bind_parameter_count(statement_))));
  }
  // Parameters count from 1, whereas the column reads count from 0. Binding has to come before the
  // first step; SQLite refuses it on a statement already under way.
  int index = 1;
  for (const SqlParam& param : params) {
    int rc = SQLITE_OK;
    const auto& value = param.value();
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(statement_, index);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement_, index, *number);
    } else {
      const std::string_view text = std::get<std::string_view>(value);
      if (!is_valid_utf8(text)) {
        return fail(database_error(fmt::format("parameter {} is not valid UTF-8 text", index)));
      }
      // SQLite binds a null data pointer as NULL; an empty view may have one.
      const char* bytes = text.data() != nullptr ? text.data() : "";
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the viewed text may be
      // gone by the time the statement is stepped.
      rc = sqlite3_bind_text64(statement_, index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(error());
    ++index;
  }
  return {};
}

Result<bool> Statement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return fail(error());
  }
}

// Discards any rows and goes on, since a statement's work is complete only when step() reports the
// end.
Result<void> Statement::run() {
  for (;;) {
    bool row = KESTRUM_TRY(step());
    if (!row) return {};
  }
}

Result<std::string_view> Statement::column_text_view(int column) const {
  // The type is read before the text, because SQLite leaves it undefined once a read has converted
  // the value.
  const int type = sqlite3_column_type(statement_, column);
  if (type != SQLITE_TEXT) return fail(column_type_error(statement_, column, type, "text"));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (bytes == nullptr) return fail(error());  // out of memory
  // The length is asked for after the text, so it counts the UTF-8 bytes just fetched; text with a
  // NUL inside keeps its full length.
  std::string_view text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  if (!is_valid_utf8(text)) {
    return fail(database_error(fmt::format("column {} holds text that is not valid UTF-8", column)));
  }
  return text;
}

Result<std::string> Statement::column_text(int column) const {
  return std::string(KESTRUM_TRY(column_text_view(column)));
}

Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
  // Only NULL becomes an empty optional. A number or blob still fails in column_text.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::string>{};
  return std::optional<std::string>(KESTRUM_TRY(column_text(column)));
}

Result<std::optional<std::string_view>> Statement::column_optional_text_view(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::string_view>{};
  return std::optional<std::string_view>(KESTRUM_TRY(column_text_view(column)));
}

Result<std::int64_t> Statement::column_int64(int column) const {
  const int type = sqlite3_column_type(statement_, column);
  // A stored real such as 2.5 is refused too, rather than cut to 2.
  if (type != SQLITE_INTEGER) return fail(column_type_error(statement_, column, type, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& file_name) {
  // c_str() would end at the NUL and open a different, shorter path.
  if (file_name.find('\0') != std::string::npos) {
    return fail(database_error("the database path contains a NUL byte"));
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file_name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // text is copied first, as closing frees it.
    std::string cause = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(database_error(std::move(cause)));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

AppError Connection::error() const { return database_error(sqlite3_errmsg(db_)); }

Result<void> Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string; the batches are short fixed texts.
  const std::string text(sql);
  char* message = nullptr;
  // Statements ahead of the failing one keep their effect unless a transaction surrounds the
  // batch.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail(database_error(std::move(cause)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
    return fail(error());
  }
  // Takes ownership at once, so the refusals below also finalize the handle.
  Statement statement(raw);
  // SQLite reports success with a null handle for text that is empty or only a comment.
  if (raw == nullptr) return fail(database_error("no SQL statement to prepare"));
  // A second statement in the text would be silently ignored; refuse it instead.
  for (const char* p = tail; p != sql.data() + sql.size(); ++p) {
    // "SELECT 1; " passes; "SELECT 1; SELECT 2" stops at the second S. A comment after the
    // statement is refused as well.
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      return fail(database_error("more than one SQL statement given to prepare"));
    }
  }
  return statement;
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(error());
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Cannot be nested: BEGIN fails inside an open transaction, and `work` is then not run.
Result<void> Connection::write_transaction(const std::function<Result<void>()>& work) {
  KESTRUM_TRY(execute("BEGIN IMMEDIATE"));
  auto done = work();
  // COMMIT can itself fail and leave the transaction open, so its result goes through the same
  // rollback check. SQLite ends the transaction by itself on some errors, and then there is
  // nothing to roll back.
  if (done) done = execute("COMMIT");
  // A failed rollback changes nothing for the caller: the error says what failed.
  if (!done && in_transaction()) (void)execute("ROLLBACK");
  return done;
}

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
// SQLITE_BUSY.
bool Connection::last_failure_was_busy() const { return (sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_BUSY; }

}  // namespace kestrum
