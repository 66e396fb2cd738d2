/*
 * Implements the RAII wrappers declared in sqlite.hpp. Connection owns the handle and a multimap
 * from SQL text to idle prepared statements. Statement wraps one sqlite3_stmt for binding,
 * stepping and strict column reads. prepare_cached takes a statement out of the cache, so no other
 * request can get it while a Statement holds it; the Statement's destructor hands it back through
 * return_to_cache, which resets it first, and a statement with an empty cache key is finalized
 * instead. Each failure reads its text from last_error right after the failing call, so the
 * message belongs to that call.
 */
#include "db/sqlite.hpp"

#include <fmt/format.h>

namespace talmosk::db {
namespace {

// Maps a sqlite3_column_type code to the name used in column_type_error; any code other than the
// four listed, which leaves SQLITE_BLOB, reads as Blob.
constexpr const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Connection& connection, sqlite3_stmt* statement, std::string cache_key)
    : connection_(&connection), statement_(statement), cache_key_(std::move(cache_key)) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(other.statement_), cache_key_(std::move(other.cache_key_)) {
  // Nulling the source's handle makes its destructor return early, so the statement is finalized
  // or returned to the cache by one object only.
  other.statement_ = nullptr;
}

Statement::~Statement() {
  if (!statement_) return;
  // An empty key marks a statement from prepare; a key marks one borrowed from prepare_cached,
  // which goes back under its SQL text so a later prepare_cached finds it.
  if (cache_key_.empty()) {
    sqlite3_finalize(statement_);
  } else {
    connection_->return_to_cache(std::move(cache_key_), statement_);
  }
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the view may end as soon as bind
  // returns.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return core::fail(connection_->last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, BorrowedText text) {
  if (sqlite3_bind_text64(statement_, index, text.text.data(), text.text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return core::fail(connection_->last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return core::fail(connection_->last_error());
  return {};
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) return core::fail(connection_->last_error());
  return {};
}

// Any result other than SQLITE_ROW and SQLITE_DONE, such as a busy or constraint error, becomes a
// failure with the connection's message.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return core::fail(connection_->last_error());
}

Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto stepped = step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) break;
  }
  // The count comes from the connection, not the statement: rows changed by the most recent
  // INSERT, UPDATE or DELETE, which lets confirm_supervisor_pending_confirm read 0 as no pending
  // row matched.
  return static_cast<std::int64_t>(sqlite3_changes64(connection_->raw()));
}

std::string Statement::column_type_error(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  // A column without a name prints as empty text after "name:".
  return fmt::format("Invalid column type {} at index: {}, name: {}",
                     type_name(sqlite3_column_type(statement_, column)), column, name ? name : "");
}

Result<std::string> Statement::text(int column) const {
  // The index is checked before any sqlite3_column call so an out-of-range index is reported as an
  // error instead of reaching SQLite.
  if (column < 0 || column >= sqlite3_column_count(statement_)) {
    return core::fail(fmt::format("Invalid column index: {}", column));
  }
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return core::fail(column_type_error(column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  // The length from sqlite3_column_bytes keeps text with embedded NUL bytes whole; a null pointer
  // is read as empty text.
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::nullable_text(int column) const {
  // Only a NULL in a valid column gives an empty optional; a bad index or a non-text value falls
  // through to text, which reports the error.
  if (column >= 0 && column < sqlite3_column_count(statement_) && sqlite3_column_type(statement_, column) == SQLITE_NULL) {
    return std::optional<std::string>();
  }
  auto value = text(column);
  if (!value) return core::fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (column < 0 || column >= sqlite3_column_count(statement_)) {
    return core::fail(fmt::format("Invalid column index: {}", column));
  }
  // A REAL or numeric TEXT is an error here, where sqlite3_column_int64 alone would convert it.
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return core::fail(column_type_error(column));
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still return a handle holding the error text, so the message is taken from
    // it when present, else from the result code; sqlite3_close accepts null.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return core::fail(std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// The source keeps neither handle nor cached statements, so its own close finalizes nothing.
Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Cached statements are finalized before the handle; sqlite3_close_v2 defers the real close
  // while borrowed statements remain, and return_to_cache finalizes those once db_ is null.
  for (auto& [key, statement] : cache_) sqlite3_finalize(statement);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "database connection is closed"; }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    return core::fail(last_error());
  }
  // Text holding no statement, such as only whitespace or a comment, compiles to a null handle
  // with SQLITE_OK, so it is reported here.
  if (!statement) return core::fail("statement is empty");
  return Statement(*this, statement, std::string());
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  // std::less<> lets find take the string_view without building a string. Erasing the entry gives
  // the statement one owner; a second request for the same SQL before it returns compiles another,
  // and both return as separate multimap entries.
  if (auto it = cache_.find(sql); it != cache_.end()) {
    sqlite3_stmt* statement = it->second;
    std::string key = it->first;
    cache_.erase(it);
    return Statement(*this, statement, std::move(key));
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                         nullptr) != SQLITE_OK) {
    return core::fail(last_error());
  }
  if (!statement) return core::fail("statement is empty");
  return Statement(*this, statement, std::string(sql));
}

void Connection::return_to_cache(std::string key, sqlite3_stmt* statement) {
  // Reset and cleared bindings let the next borrower start fresh and stop the statement referring
  // to BorrowedText whose owner has ended.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (db_) {
    cache_.emplace(std::move(key), statement);
  } else {
    sqlite3_finalize(statement);
  }
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not guarantee, so the
  // text is copied.
  std::string owned(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : last_error();
    sqlite3_free(message);
    return core::fail(std::move(text));
  }
  return {};
}

}  // namespace talmosk::db
