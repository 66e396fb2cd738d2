#include "projects/commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.hpp"

namespace talmosk::projects {
namespace project_files_test {

using talmosk::testing::read_file;
using talmosk::testing::ScopedEnv;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

TEST(ReadProjectFile, GuardedTextOrTheErrorText) {
  TempDir project;
  write_file(project / "style-bible.json", "{\"tone\": \"ruhig\"}");
  write_file(project / "broken.md", "\xff\xfe");
  const std::string root = project.path().string();
  EXPECT_EQ(*read_project_file(root, "style-bible.json"), core::Json("{\"tone\": \"ruhig\"}"));
  const std::pair<const char*, const char*> refused[] = {
      {"../outside.json", "relative path escapes project folder"},
      {"broken.md", "stream did not contain valid UTF-8"},
      {"missing.json", "No such file or directory"},
  };
  for (const auto& [relative, text] : refused) EXPECT_EQ(read_project_file(root, relative).error(), text) << relative;
  EXPECT_EQ(read_project_file("relative/project", "x").error(), "project path is not absolute");
}

TEST(RevealProjectFile, OpensTheHoldingFolderWithAnArgumentVector) {
  TempDir project;
  write_file(project / "chapters" / "ch 1; rm -rf.md", "text");
  TempDir bin;
  const auto record = bin / "opened.txt";
  // A stand-in opener that records the one argument it was given.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + ".tmp' && mv '" +
                                   record.string() + ".tmp' '" + record.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  const std::string root = project.path().string();
  EXPECT_EQ(reveal_project_file(root, "missing.json").error(), "Path does not exist: " + root + "/missing.json");
  auto revealed = reveal_project_file(root, "chapters/ch 1; rm -rf.md");
  ASSERT_TRUE(revealed) << revealed.error();
  EXPECT_EQ(*revealed, (core::Json{{"success", true}}));
  // The opener runs on its own; wait for its record. The limit only ends a
  // run whose opener never writes: a loaded machine can take seconds to start
  // a shell, so it sits far above that.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(read_file(record), root + "/chapters");
}

}  // namespace project_files_test
}  // namespace talmosk::projects
