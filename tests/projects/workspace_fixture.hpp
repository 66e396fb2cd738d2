// A project folder and an invocation router over a fresh app.db, with the
// scriptable test worker standing in for the back-end worker (the cache
// refresh after a write and the foundation scan call it).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app/invocation_router.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {

class WorkspaceTest : public ::testing::Test {
 protected:
  // Invokes `command` through the router and waits for its answer.
  core::Result<core::Json> invoke(std::string command, core::Json payload);

  // Writes a project file (parents created).
  void put(std::string_view relative, std::string_view content) { write_file(project_ / relative, content); }
  std::string get(std::string_view relative) const { return read_file(project_ / relative); }
  bool exists(std::string_view relative) const { return std::filesystem::exists(project_ / relative); }
  // Backups in the project's backup folder whose names start with `stem`.
  int backups_of(std::string_view stem) const;

  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::test_worker_path()};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  TempDir dir_;
  std::filesystem::path project_ = dir_.path();
  std::string path_ = project_.string();
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
  shell::InvocationRouter router_{context_};
};

}  // namespace talmosk::testing
