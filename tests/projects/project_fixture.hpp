// A fixture for the project folder commands: a private home folder (so the
// default projects folder lies inside the test's temporary folder), a fresh
// app.db and the command surface over it.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "shell/app/invocation_router.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::projects::testing {

class ProjectFolderTest : public ::testing::Test {
 protected:
  talmosk::testing::TempDir home_;
  talmosk::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  talmosk::testing::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
  talmosk::testing::ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
  std::unique_ptr<talmosk::testing::TestDb> db_ = talmosk::testing::open_test_db();
  shell::CommandContext context_{**db_};
  shell::InvocationRouter router_{context_};

  std::filesystem::path documents() const { return home_.path() / "Documents"; }
  std::filesystem::path default_root() const { return documents() / "Tal Mosk Studio" / "TalMoskProjects"; }

  // Invokes `command` by name through the command surface and waits.
  core::Result<core::Json> invoke(std::string command, core::Json payload) {
    auto answer = std::make_shared<std::promise<core::Result<core::Json>>>();
    auto future = answer->get_future();
    router_.submit(shell::Invocation{std::move(command), std::move(payload),
                                     shell::ReplyChannel([answer](core::Result<core::Json> outcome) {
                                       answer->set_value(std::move(outcome));
                                     })});
    return future.get();
  }

  // A project folder with this project.json text.
  static void make_project(const std::filesystem::path& folder, std::string_view manifest) {
    talmosk::testing::write_file(folder / "project.json", manifest);
  }
};

}  // namespace talmosk::projects::testing
