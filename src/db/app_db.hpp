// AppDb: the handle of the per-user application database `app.db`.
//
// One SQLite connection behind one mutex; the mutex is the only way to the
// connection (it is opened without SQLite's own mutex). Every database
// function takes the lock, runs all of its statements, and releases it. The
// lock is not re-entrant: never call another locking function while holding
// a DbLock.
//
// Poisoning: C++ mutexes do not poison, so the handle keeps its own flag. When
// an exception leaves a scope that holds the lock, the flag is set for the
// rest of the handle's life and every later lock() answers
// "poisoned lock: another task failed inside". A fresh handle from
// open_app_db() is unaffected.
//
// Ownership: the application owns the shared handle for the life of the
// process; commands borrow it by reference. Handles opened for one worker
// callback are owned by that callback. Destroying a handle closes its
// connection. lock() is safe to call from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kLocalDataUnavailable = "Local data directory unavailable.";

// read-write | create | URI file names | no per-connection SQLite mutex
inline constexpr int kAppDbOpenFlags = 0x8046;
inline constexpr int kBusyTimeoutMs = 5000;

class AppDb;

// Holds the database lock; the connection is reachable only through it.
class DbLock {
 public:
  DbLock(DbLock&& other) noexcept;
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;
  DbLock& operator=(DbLock&&) = delete;
  ~DbLock();

  Connection& connection() { return *connection_; }
  Connection* operator->() { return connection_; }

 private:
  friend class AppDb;
  DbLock(AppDb& db, std::unique_lock<std::mutex> lock);

  AppDb* db_;
  std::unique_lock<std::mutex> lock_;
  Connection* connection_;
  int exceptions_on_entry_;
};

class AppDb {
 public:
  explicit AppDb(Connection connection) : connection_(std::move(connection)) {}
  AppDb(const AppDb&) = delete;
  AppDb& operator=(const AppDb&) = delete;

  // Acquires the lock, or fails with the poison text without waiting on work.
  Result<DbLock> lock();

  // Runs `body(Connection&)` under the lock; `body` returns a Result.
  template <class Body>
  auto with_connection(Body&& body) -> decltype(body(std::declval<Connection&>())) {
    auto guard = lock();
    if (!guard) return core::fail(guard.error());
    return body(guard->connection());
  }

  bool is_poisoned() const;

 private:
  friend class DbLock;
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  Connection connection_;
};

// A mark of the writes the database has seen: the rows this handle's
// connection has changed and the commits of other connections (other
// handles, other processes). Two marks are equal only when nothing was
// written in between; a write that was rolled back may still move it.
struct DatabaseWriteMark {
  std::int64_t own_row_changes = 0;
  std::int64_t others_version = 0;
  bool operator==(const DatabaseWriteMark&) const = default;
};

// The mark as it stands now. Taken before a read, an equal mark later means
// what was read is still what the database holds.
Result<DatabaseWriteMark> database_write_mark(AppDb& db);

// The full path of app.db: <local data>/TalMoskStudio/app.db. Creates nothing.
Result<std::filesystem::path> resolve_app_db_path();

// Resolves the path and opens it with open_app_db_at.
Result<std::unique_ptr<AppDb>> open_app_db();

// Creates the parent folder, opens the connection with kAppDbOpenFlags,
// sets journal_mode=WAL, synchronous=NORMAL, the 5 s busy timeout and
// foreign_keys=ON, runs the migrations, and wraps the connection.
Result<std::unique_ptr<AppDb>> open_app_db_at(const std::filesystem::path& path);

}  // namespace talmosk::db
