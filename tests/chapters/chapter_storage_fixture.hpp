// A project folder and the real sidecar (tal-mosk-backend) as the main
// worker, for the chapter storage methods. Results are read back through
// the project host's own chapter store readers, with this process's read
// cache dropped first, so a test sees what the host would see.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "runtime/worker_bridge.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {

class ChapterStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override { runtime::stop_backend_workers(); }

  // One call of the sidecar method with `payload` (projectPath added unless
  // the payload already has one).
  core::Result<core::Json> call(std::string_view method, core::Json payload = core::Json::object()) {
    if (!payload.contains("projectPath")) payload["projectPath"] = path_;
    return runtime::call_backend_worker(method, payload);
  }
  core::Json ok(std::string_view method, core::Json payload = core::Json::object()) {
    auto result = call(method, std::move(payload));
    EXPECT_TRUE(result) << method << ": " << result.error();
    return result ? *result : core::Json();
  }
  std::string refused(std::string_view method, core::Json payload = core::Json::object()) {
    auto result = call(method, std::move(payload));
    EXPECT_FALSE(result) << method << " answered " << (result ? result->dump() : "");
    return result ? std::string() : result.error();
  }

  // The chapters as the host loads them now.
  core::Json loaded() {
    project_host::invalidate_project_read_cache(path_);
    auto rows = project_host::load_project_chapters(path_);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : core::Json();
  }
  core::Json catalog() {
    project_host::invalidate_project_read_cache(path_);
    auto rows = project_host::load_chapters_catalog(path_);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : core::Json();
  }

  void put(std::string_view relative, std::string_view content) { write_file(project_ / relative, content); }
  void put_json(std::string_view relative, const core::Json& value) { put(relative, value.dump(2)); }
  std::string get(std::string_view relative) const { return read_file(project_ / relative); }
  bool exists(std::string_view relative) const { return std::filesystem::exists(project_ / relative); }
  // The backups the project holds of the file at `relative`.
  int backups_of(std::string_view relative) const {
    auto backups = project_host::list_project_backup_files(path_);
    EXPECT_TRUE(backups);
    int count = 0;
    for (const auto& backup : backups.value_or(std::vector<project_host::ProjectBackupFile>{})) {
      if (project_host::parse_backup_file_name(backup.name) == project_host::backup_key(relative)) ++count;
    }
    return count;
  }

  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  TempDir dir_;
  std::filesystem::path project_ = dir_.path();
  std::string path_ = project_.string();
};

// A v1 project of three chapters: bodies in several scripts, one chapter
// without a translation, books, an arc, a volume and a member the store
// does not know.
inline core::Json v1_chapters() {
  using core::Json;
  return Json::array({
      {{"id", "c1"}, {"title", "One"}, {"original", "Source one\n"}, {"translated", "ပထမ"},
       {"created_at", "1700000000001"}, {"bookId", "main"}, {"arcId", "arc-a"}, {"volumeId", "v1"},
       {"status", "draft"}},
      {{"id", "c 2"}, {"title", "Two"}, {"original", "Zwei"}, {"translated", ""},
       {"created_at", "1700000000002"}, {"bookId", "main"}},
      {{"id", "c3"}, {"title", ""}, {"original", "สาม"}, {"translated", "Three"}, {"created_at", ""},
       {"bookId", "book-2"}, {"arcId", nullptr}},
  });
}


}  // namespace talmosk::testing
