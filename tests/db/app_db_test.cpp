#include "db/app_db.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "db/app_settings.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace app_db_test {

using talmosk::testing::ScopedEnv;
using talmosk::testing::TempDir;

std::string pragma_text(AppDb& db, std::string_view pragma) {
  auto lock = db.lock();
  auto statement = lock->connection().prepare(pragma);
  EXPECT_TRUE(statement && *statement->step());
  auto value = statement->text(0);
  if (value) return *value;
  return std::to_string(*statement->integer(0));
}

TEST(AppDbOpen, CreatesTheDataFolderAndAppliesTheConnectionSettings) {
  TempDir data;
  // Points XDG_DATA_HOME at the temporary folder, so the path resolves to
  // data/TalMoskStudio/app.db.
  ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  ASSERT_EQ(*resolve_app_db_path(), data / "TalMoskStudio" / "app.db");
  EXPECT_FALSE(std::filesystem::exists(data / "TalMoskStudio"));  // resolving creates nothing

  auto db = open_app_db();
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "TalMoskStudio" / "app.db"));
  EXPECT_EQ(pragma_text(**db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_text(**db, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma_text(**db, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(pragma_text(**db, "PRAGMA foreign_keys"), "1");
}

TEST(AppDbOpen, NoDataFolderAndUnwritableFolderFail) {
  {
    // With both XDG_DATA_HOME and HOME unset there is no base folder, so resolving and opening
    // fail with the same message.
    ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(resolve_app_db_path().error(), "Local data directory unavailable.");
    EXPECT_EQ(open_app_db().error(), "Local data directory unavailable.");
  }
  TempDir data;
  // A plain file at the folder's path makes creating the folder fail, so the open reports an
  // error; only a non-empty message is required.
  talmosk::testing::write_file(data / "TalMoskStudio", "a file where the folder should be");
  ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  auto db = open_app_db();
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().empty());
}

TEST(AppDbOpen, ForeignKeysAreEnforced) {
  auto test_db = talmosk::testing::open_test_db();
  auto lock = (*test_db)->lock();
  // No chat thread has id 'no-thread', so the foreign key enabled at open refuses the insert, and
  // the error text names FOREIGN KEY.
  auto inserted = lock->connection().execute(
      "INSERT INTO chat_messages (id, thread_id, role, content, created_at) VALUES ('m', 'no-thread', 'user', 'x', '1')");
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().find("FOREIGN KEY"), std::string::npos) << inserted.error();
}

TEST(AppDbLock, AFailedHolderPoisonsThatHandleOnly) {
  auto test_db = talmosk::testing::open_test_db();
  AppDb& db = **test_db;
  ASSERT_TRUE(set_app_setting(db, "k", "v", "1"));

  // The lock is still held when the exception leaves its scope, which poisons this handle; the
  // catch keeps an uncaught exception from ending the program through the thread.
  std::thread failing([&] {
    try {
      auto lock = db.lock();
      throw std::runtime_error("task failed while holding the database");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();

  EXPECT_TRUE(db.is_poisoned());
  // Once the handle is poisoned, locking and setting reads return the poison message as an error,
  // and the flag read gives false instead of failing.
  EXPECT_EQ(db.lock().error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(get_app_setting(db, "k").error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(is_debug_full_run_traces_enabled(db));

  // A new handle on the same file is not poisoned and still reads the value written before the
  // failure.
  auto fresh = open_app_db_at(test_db->db_path());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(**get_app_setting(**fresh, "k"), "v");
}

TEST(AppDbLock, ErrorsReturnedAsValuesDoNotPoison) {
  auto test_db = talmosk::testing::open_test_db();
  AppDb& db = **test_db;
  // A failure returned from the callback as a value, unlike the thrown exception above, leaves the
  // lock usable.
  auto failed = db.with_connection([](Connection& connection) { return connection.execute_batch("NOT SQL"); });
  EXPECT_FALSE(failed);
  EXPECT_FALSE(db.is_poisoned());
  EXPECT_TRUE(db.lock());
}

TEST(AppDbConnections, TwoHandlesWorkSideBySide) {
  auto test_db = talmosk::testing::open_test_db();
  // A second handle on the same file; each handle's write is read back at once through the other.
  auto second = open_app_db_at(test_db->db_path());
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(set_app_setting(**test_db, "shared", "from first", "1"));
  EXPECT_EQ(**get_app_setting(**second, "shared"), "from first");
  ASSERT_TRUE(set_app_setting(**second, "shared", "from second", "2"));
  EXPECT_EQ(**get_app_setting(**test_db, "shared"), "from second");
}

// Reads leave the mark as it is; a row changed through this handle, or a
// commit through another handle on the same file, moves it.
TEST(AppDbConnections, WriteMarkMovesWithEveryWriteAndNoRead) {
  auto test_db = talmosk::testing::open_test_db();
  AppDb& db = **test_db;
  auto other = open_app_db_at(test_db->db_path());
  ASSERT_TRUE(other) << other.error();
  // Two reads of the mark, with a setting read between them, must give the same value.
  auto mark = database_write_mark(db);
  ASSERT_TRUE(mark) << mark.error();
  EXPECT_EQ(*database_write_mark(db), *mark);
  EXPECT_TRUE(get_app_setting(db, "k"));
  EXPECT_EQ(*database_write_mark(db), *mark);

  ASSERT_TRUE(set_app_setting(db, "k", "own", "1"));
  auto after_own = database_write_mark(db);
  EXPECT_NE(*after_own, *mark);
  EXPECT_EQ(*database_write_mark(db), *after_own);

  // A commit through the other handle also moves the mark this handle sees.
  ASSERT_TRUE(set_app_setting(**other, "k", "other", "2"));
  EXPECT_NE(*database_write_mark(db), *after_own);
}

// A borrowed text is read where it lies while the statement runs, and the
// binding goes with the statement: a cached statement used again does not
// still point at the caller's (since changed) text.
TEST(AppDbConnections, BorrowedTextIsBoundWhileTheStatementRuns) {
  auto test_db = talmosk::testing::open_test_db();
  std::string text(100000, 'a');
  auto read_back = (*test_db)->with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    {
      // The statement lives in this inner block so that its use ends before text changes; the same
      // SQL is then fetched again from the connection's cache.
      auto statement = connection.prepare_cached("SELECT ?1");
      if (!statement) return core::fail(statement.error());
      if (auto bound = statement->bind(1, BorrowedText{text}); !bound) return core::fail(bound.error());
      if (auto stepped = statement->step(); !stepped || !*stepped) return core::fail("no row");
      auto value = statement->text(0);
      if (!value || *value != std::string(100000, 'a')) return core::fail("the bound text was not read as bound");
    }
    // The caller's text is overwritten after the first statement is gone; the cached statement,
    // stepped again without a new bind, must read parameter 1 as NULL, which nullable_text returns
    // as nullopt.
    text.assign(100000, 'b');
    auto again = connection.prepare_cached("SELECT ?1");
    if (!again) return core::fail(again.error());
    if (auto stepped = again->step(); !stepped || !*stepped) return core::fail("no row");
    return again->nullable_text(0);
  });
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, std::nullopt);
}

}  // namespace app_db_test
}  // namespace talmosk::db
