/*
 * Checks where exports go and what they are named. project_export_folder makes or reuses "exports"
 * inside the project. It refuses a link leading outside, and reports a file or dangling link at
 * that name as not a folder without creating anything. export_file_name turns a suggested name
 * into one path component with the given extension.
 */
#include "project_host/files/export_folder.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talmosk::project_host {
namespace export_folder_test {

namespace fs = std::filesystem;
using talmosk::testing::TempDir;

TEST(ExportFolder, TheFolderIsMadeInsideTheProjectAndALinkOutIsRefused) {
  TempDir dir;
  const fs::path project = dir / "Book";
  fs::create_directories(project);
  auto folder = project_export_folder(project.string());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, project / "exports");
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_TRUE(project_export_folder(project.string())) << "an existing folder is used as it is";

  const fs::path linked = dir / "Linked";
  fs::create_directories(linked);
  fs::create_directories(dir / "elsewhere");
  // The link resolves outside the project folder, so the path guard rejects it.
  fs::create_directory_symlink(dir / "elsewhere", linked / "exports");
  EXPECT_EQ(project_export_folder(linked.string()).error(), "relative path escapes project folder");

  // A file, or a link that leads nowhere (even out of the project), is named for what it is.
  const fs::path filed = dir / "Filed";
  fs::create_directories(filed);
  talmosk::testing::write_file(filed / "exports", "a file");
  EXPECT_EQ(project_export_folder(filed.string()).error(),
            "The project's exports entry is not a folder: " + (filed / "exports").string() + ".");
  const fs::path dangling = dir / "Dangling";
  fs::create_directories(dangling);
  // A dangling link gets the same not-a-folder error as a plain file.
  fs::create_symlink(dir / "elsewhere" / "gone", dangling / "exports");
  EXPECT_EQ(project_export_folder(dangling.string()).error(),
            "The project's exports entry is not a folder: " + (dangling / "exports").string() + ".");
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "gone")) << "nothing is made where the link points";

  // A link to a folder inside the project passes the guard and is used.
  const fs::path inner = dir / "Inner";
  fs::create_directories(inner / "out");
  // The link target stays inside the project, so the folder is accepted.
  fs::create_directory_symlink(inner / "out", inner / "exports");
  EXPECT_TRUE(project_export_folder(inner.string()));
}

TEST(ExportFolder, ASuggestedNameBecomesAFileDirectlyInTheFolder) {
  // Slashes, backslashes, tabs and NUL become '-'. Leading and trailing spaces and dots are
  // trimmed after that, so "../../etc/passwd" gives "-..-etc-passwd". ".." and "" fall back to
  // "export", the extension's case is normalized, and multi-byte UTF-8 passes through. In the last
  // row, 118 'a' plus two 2-byte characters (122 bytes) is cut to 120 bytes, dropping the second
  // character whole.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Chapter 1 to Chapter 3 - translated", "Chapter 1 to Chapter 3 - translated.txt"},
      {"export.txt", "export.txt"},
      {"Notes.TXT", "Notes.txt"},
      {"../../etc/passwd", "-..-etc-passwd.txt"},
      {"a\\b/c", "a-b-c.txt"},
      {std::string("tab\there\0nul", 12), "tab-here-nul.txt"},
      {"  ..hidden..  ", "hidden.txt"},
      {"..", "export.txt"},
      {"", "export.txt"},
      {"\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8 \xE1\x81\x81",
       "\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8 \xE1\x81\x81.txt"},
      {std::string(118, 'a') + "\xC3\xA4\xC3\xA4", std::string(118, 'a') + "\xC3\xA4.txt"},
  };
  for (const auto& [suggested, name] : cases) {
    EXPECT_EQ(export_file_name(suggested, ".txt"), name) << suggested;
    // An empty parent path shows the result is a single name that cannot point into another
    // folder.
    EXPECT_EQ(fs::path(export_file_name(suggested, ".txt")).parent_path(), fs::path()) << suggested;
  }
}

}  // namespace export_folder_test
}  // namespace talmosk::project_host
