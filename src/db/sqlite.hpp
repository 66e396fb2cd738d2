// A thin RAII layer over the SQLite C API.
//
// `Connection` owns one sqlite3 handle and a cache of prepared statements;
// `Statement` owns one prepared statement (or borrows one from the cache and
// gives it back, reset, when it ends). Every failure comes back as the
// library's own message text. Column reads are strict, as the stores need:
// reading a TEXT column that holds NULL or an INTEGER is an error whose text
// names the type, the index and the column ("Invalid column type Null at
// index: 2, name: path").
//
// Thread-safety: none. Connections are opened without SQLite's own mutex, so a
// connection and its statements must only be used by one thread at a time;
// AppDb (app_db.hpp) provides that discipline for the shared handle.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::db {

using core::Result;

// The driver's own text for a single-row read that finds no row.
inline constexpr std::string_view kQueryReturnedNoRows = "Query returned no rows";

class Connection;

// Text bound without SQLite taking a copy of it: for large values (a stored
// document of a megabyte) whose copy would cost as much as writing them. The
// caller keeps the text alive and unchanged until the statement has run and
// is reset or destroyed (a cached statement clears its bindings when it goes
// back to the cache), so bind it only from a text that outlives the Statement
// object.
struct BorrowedText {
  std::string_view text;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2, ... in the SQL.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, const std::optional<std::string>& text);  // NULL when absent
  Result<void> bind(int index, BorrowedText text);
  Result<void> bind_null(int index);

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> outcome;
    ((outcome = outcome ? bind(++index, args) : outcome), ...);
    return outcome;
  }

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> step();

  // Runs the statement to completion (no rows expected) and returns the
  // number of rows it changed.
  Result<std::int64_t> execute();

  // Strict column reads (0-based column index).
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> nullable_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  bool is_null(int column) const;

  sqlite3_stmt* raw() const { return statement_; }

 private:
  friend class Connection;
  Statement(Connection& connection, sqlite3_stmt* statement, std::string cache_key);
  std::string column_type_error(int column) const;

  Connection* connection_;
  sqlite3_stmt* statement_;
  std::string cache_key_;  // empty: finalize on destruction; else return to the cache
};

class Connection {
 public:
  // Opens `path` with the given SQLite open flags and the default VFS.
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  // Prepares a single statement, once per call.
  Result<Statement> prepare(std::string_view sql);

  // Prepares through the connection's statement cache: the first call
  // compiles, later calls with the same SQL reuse the compiled statement.
  // A cached statement in use is not shared: a nested request for the same
  // SQL compiles a second copy.
  Result<Statement> prepare_cached(std::string_view sql);

  // Runs one or more statements separated by semicolons, with no parameters.
  Result<void> execute_batch(std::string_view sql);

  // Prepares `sql`, binds the arguments to ?1... and runs it to completion.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return core::fail(statement.error());
    if (auto bound = statement->bind_all(args...); !bound) return core::fail(bound.error());
    return statement->execute();
  }

  std::string last_error() const;
  sqlite3* raw() const { return db_; }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void return_to_cache(std::string key, sqlite3_stmt* statement);
  void close();

  sqlite3* db_ = nullptr;
  std::multimap<std::string, sqlite3_stmt*, std::less<>> cache_;
};

}  // namespace talmosk::db
