/*
 * Tests that `local_app_data_dir` and `documents_dir` build their paths from XDG variables, the
 * `user-dirs.dirs` file and `HOME`, and fall back to nothing. Each check sets these variables
 * through scope-bound guards.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talmosk::platform {
namespace known_folders_test {

using talmosk::testing::ScopedEnv;
using talmosk::testing::TempDir;

TEST(LocalAppData, XdgDataHomeThenHomeThenNothing) {
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;
  };
  // The last row shows that a relative `HOME` is rejected just like a relative `XDG_DATA_HOME`,
  // which leaves no path at all.
  const Case cases[] = {
      {"/srv/data", "/home/u", std::filesystem::path("/srv/data")},
      {std::nullopt, "/home/u", std::filesystem::path("/home/u/.local/share")},
      {"relative/dir", "/home/u", std::filesystem::path("/home/u/.local/share")},  // relative is ignored
      {"", "/home/u", std::filesystem::path("/home/u/.local/share")},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const Case& row : cases) {
    // Both guards are declared inside the loop, so each row's variables are restored before the
    // next row is set.
    ScopedEnv data_home("XDG_DATA_HOME", row.data_home);
    ScopedEnv home("HOME", row.home);
    EXPECT_EQ(local_app_data_dir(), row.expected) << row.data_home.value_or("<unset>");
  }
}

TEST(Documents, UserDirsFileThenHomeDocuments) {
  TempDir config;
  // The config directory starts empty, so the first check sees no `user-dirs.dirs` file.
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(documents_dir(), std::filesystem::path("/home/u/Documents"));  // no user-dirs.dirs

  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/u"},
      {"XDG_DOCUMENTS_DIR=\"docs\"\n", "/home/u/Documents"},  // relative: fall back
  };
  for (const auto& [content, expected] : cases) {
    // Each case overwrites the same file, so earlier rows never leak into later ones.
    talmosk::testing::write_file(config / "user-dirs.dirs", content);
    EXPECT_EQ(documents_dir(), expected) << content;
  }
  // The last file holds a relative value, so it falls back to `HOME`. With `HOME` unset, nothing
  // is left.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(documents_dir(), std::nullopt);
}

}  // namespace known_folders_test
}  // namespace talmosk::platform
