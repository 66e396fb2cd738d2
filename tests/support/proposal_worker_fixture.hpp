// Commands run through the invocation router against a worker: the real
// sidecar by default, the scriptable test worker where a test swaps it in.
// The host serves the worker's store requests from app.db in a data folder
// of the fixture's own (XDG_DATA_HOME), which the test reads back with
// store(). Workers are stopped around every test so each starts from the
// environment the test set.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/command_invoke.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "runtime/worker_bridge.hpp"
#include "shell/app/invocation_router.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::testing {

class ProposalWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::stop_backend_workers(); }
  void TearDown() override { runtime::stop_backend_workers(); }

  core::Result<core::Json> invoke(std::string command, core::Json payload) {
    return invoke_command(router_, std::move(command), std::move(payload));
  }
  core::Json ok(std::string command, core::Json payload) {
    auto answer = invoke(command, std::move(payload));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? *answer : core::Json();
  }

  // The app.db the host methods write, opened afresh.
  std::unique_ptr<db::AppDb> store() {
    auto opened = db::open_app_db();
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  // A project folder whose project.json names `id`.
  std::string make_project(const std::string& name, const std::string& id) {
    const std::filesystem::path folder = projects_ / name;
    write_file(folder / "project.json", core::Json{{"id", id}}.dump());
    return folder.string();
  }

  TempDir data_;
  ScopedEnv xdg_data_home_{"XDG_DATA_HOME", data_.path().string()};
  ScopedEnv worker_{"TAL_MOSK_BACKEND_EXE", talmosk::testing::backend_path()};
  ScopedEnv readonly_{"TAL_MOSK_READONLY_WORKER", "0"};
  TempDir projects_;
  std::unique_ptr<TestDb> db_ = open_test_db();
  shell::CommandContext context_{**db_};
  shell::InvocationRouter router_{context_};
};

}  // namespace talmosk::testing
