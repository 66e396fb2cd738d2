// Test fixtures shared by every test binary: a temporary folder that removes
// itself, an environment variable set for one scope, small file writers, and
// a fresh app.db in a temporary data folder, with a supervisor run when a test
// needs one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/app_db.hpp"

namespace talmosk::testing {

// A new empty folder under the system's temporary folder, removed with
// everything in it when the object ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable until scope end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole content of `path`.
std::string read_file(const std::filesystem::path& path);

// Returns once a file written now gets a later status-change time than the
// file at `path` has. The kernel stamps files from a clock that ticks every
// few milliseconds, so two changes within one tick can carry the same times;
// a test that needs a change to be told apart by its times passes the tick
// first (by writing a probe file beside `path`, not by sleeping).
void pass_the_file_time_of(const std::filesystem::path& path);

// An app.db opened (created and migrated) in its own temporary folder.
struct TestDb {
  TempDir dir;
  std::unique_ptr<db::AppDb> db;

  std::filesystem::path db_path() const { return dir / "app.db"; }
  db::AppDb& operator*() { return *db; }
  db::AppDb* operator->() { return db.get(); }
};

// Opens a fresh TestDb; fails the current test when opening fails.
std::unique_ptr<TestDb> open_test_db();

// Registers a supervisor parent run (`child_graph_kind` "production" or
// "consult"), as the supervisor does before a cloud run may start; a failure
// carries the database's error.
::testing::AssertionResult register_supervisor_run(db::AppDb& db, std::string_view parent_run_id,
                                                   std::string_view child_graph_kind);

}  // namespace talmosk::testing
