#include "db/app_db.hpp"

#include <system_error>

#include "db/migrations.hpp"
#include "platform/known_folders.hpp"

namespace talmosk::db {

DbLock::DbLock(AppDb& db, std::unique_lock<std::mutex> lock)
    : db_(&db), lock_(std::move(lock)), connection_(&db.connection_), exceptions_on_entry_(std::uncaught_exceptions()) {}

DbLock::DbLock(DbLock&& other) noexcept
    : db_(other.db_),
      lock_(std::move(other.lock_)),
      connection_(other.connection_),
      exceptions_on_entry_(other.exceptions_on_entry_) {
  other.db_ = nullptr;
}

DbLock::~DbLock() {
  // Leaving the scope because an exception is unwinding through it means the
  // holder failed part-way: whatever it left in the connection is suspect.
  if (db_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) db_->poisoned_ = true;
}

Result<DbLock> AppDb::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  if (poisoned_) return core::fail(std::string(kPoisonedLock));
  return DbLock(*this, std::move(guard));
}

bool AppDb::is_poisoned() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return poisoned_;
}

Result<DatabaseWriteMark> database_write_mark(AppDb& db) {
  return db.with_connection([](Connection& connection) -> Result<DatabaseWriteMark> {
    // The pragma counts the commits of every other connection (and not this
    // one's); the connection's own row changes are counted apart.
    auto statement = connection.prepare_cached("PRAGMA data_version");
    if (!statement) return core::fail(statement.error());
    auto stepped = statement->step();
    if (!stepped) return core::fail(stepped.error());
    if (!*stepped) return core::fail(std::string(kQueryReturnedNoRows));
    auto version = statement->integer(0);
    if (!version) return core::fail(version.error());
    return DatabaseWriteMark{.own_row_changes = sqlite3_total_changes64(connection.raw()), .others_version = *version};
  });
}

Result<std::filesystem::path> resolve_app_db_path() {
  auto data_dir = platform::local_app_data_dir();
  if (!data_dir) return core::fail(std::string(kLocalDataUnavailable));
  return *data_dir / "TalMoskStudio" / "app.db";
}

Result<std::unique_ptr<AppDb>> open_app_db() {
  auto path = resolve_app_db_path();
  if (!path) return core::fail(path.error());
  return open_app_db_at(*path);
}

Result<std::unique_ptr<AppDb>> open_app_db_at(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return core::fail(error.message());

  auto connection = Connection::open(path, kAppDbOpenFlags);
  if (!connection) return core::fail(connection.error());

  // Debian's SQLite leaves foreign keys off by default; the schema's one
  // foreign key (chat_messages.thread_id) must hold on every connection.
  static constexpr std::string_view kSettings[] = {
      "PRAGMA journal_mode = WAL",
      "PRAGMA synchronous = NORMAL",
      "PRAGMA foreign_keys = ON",
  };
  for (const std::string_view pragma : kSettings) {
    if (auto applied = connection->execute_batch(pragma); !applied) return core::fail(applied.error());
  }
  if (sqlite3_busy_timeout(connection->raw(), kBusyTimeoutMs) != SQLITE_OK) {
    return core::fail(connection->last_error());
  }
  if (auto migrated = run_app_db_migrations(*connection); !migrated) return core::fail(migrated.error());
  return std::make_unique<AppDb>(std::move(*connection));
}

}  // namespace talmosk::db
