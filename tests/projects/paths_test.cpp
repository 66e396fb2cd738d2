/*
 * Checks get_path: the names "home" and "documents" are matched exactly and resolve from HOME,
 * while any other name, including case variants and the empty name, answers the current directory.
 * With HOME unset, each known name fails with its own message.
 */
#include "projects/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace talmosk::projects {
namespace paths_test {

using talmosk::testing::ScopedEnv;
using talmosk::testing::TempDir;

TEST(GetPath, NamesAreComparedExactly) {
  TempDir config;
  // The configuration folder is an empty temporary one, so documents is expected to resolve to
  // HOME/Documents.
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv home("HOME", "/home/writer");
  const std::string current = std::filesystem::current_path().string();
  const std::pair<const char*, std::string> cases[] = {
      {"home", "/home/writer"},
      {"documents", "/home/writer/Documents"},
      {"Home", current},  // another case is another name
      {"", current},
  };
  for (const auto& [name, expected] : cases) {
    auto path = get_path(name);
    ASSERT_TRUE(path) << name << ": " << path.error();
    EXPECT_EQ(*path, core::Json(expected)) << name;
  }
}

TEST(GetPath, MissingFoldersHaveTheirOwnTexts) {
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(get_path("home").error(), "Home folder is unavailable.");
  EXPECT_EQ(get_path("documents").error(), "Documents folder is unavailable.");
}

}  // namespace paths_test
}  // namespace talmosk::projects
