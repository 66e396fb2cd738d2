// Running a group of statements as one transaction on a connection the
// caller already holds (under its DbLock). The transaction begins in the
// connection's default deferred mode; the body's first error rolls it back
// and is the answer, and a failed commit rolls back and answers its text.
// A failed rollback adds nothing: the body's error is what the caller needs,
// and SQLite ends a transaction itself when it cannot keep it.
#pragma once

#include <string>
#include <utility>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// `body(Connection&)` returns a Result<T>; its value is returned after the
// commit.
template <class Body>
auto run_in_transaction(Connection& connection, Body&& body) -> decltype(body(connection)) {
  if (auto begun = connection.execute_batch("BEGIN"); !begun) return core::fail(begun.error());
  auto outcome = body(connection);
  if (!outcome) {
    (void)connection.execute_batch("ROLLBACK");
    return outcome;
  }
  if (auto committed = connection.execute_batch("COMMIT"); !committed) {
    (void)connection.execute_batch("ROLLBACK");
    return core::fail(std::move(committed.error()));
  }
  return outcome;
}

}  // namespace talmosk::db
