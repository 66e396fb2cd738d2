/*
 * Checks how a project folder's project.json is read: `read_project_id` returns the trimmed string
 * id or falls back to the folder path, and fails only on unreadable content. The backfill helpers
 * pull `projectType`, series and imprint, and default whenever the manifest is missing or the
 * value does not match exactly.
 */
#include "db/project_manifest.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace project_manifest_test {

using talmosk::testing::TempDir;
using talmosk::testing::write_file;

TEST(ReadProjectId, IdOrFolderPathOrError) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // none: no project.json
    std::string expected;                 // "<path>" stands for the folder path
  };
  // A string id is trimmed of Unicode whitespace, including the no-break space and the tab. A
  // non-string id, a blank id, a missing id or a non-object top level all fall back to the folder
  // path rather than failing.
  const Case cases[] = {
      {"missing file", std::nullopt, "<path>"},
      {"trimmed id", R"({"id": " \u00A0book-1\t"})", "book-1"},
      {"number id", R"({"id": 7})", "<path>"},
      {"blank id", R"({"id": "   "})", "<path>"},
      {"no id", R"({"title": "x"})", "<path>"},
      {"array top level", R"(["id"])", "<path>"},
  };
  for (const Case& row : cases) {
    TempDir project;
    if (row.manifest) write_file(project / "project.json", *row.manifest);
    // The "/." suffix makes any normalisation show up, because the fallback must equal this exact
    // string.
    const std::string path = project.path().string() + "/.";  // passed through exactly, not normalised
    auto id = read_project_id(path);
    // Every row must succeed, so a failure prints its error next to the case name.
    ASSERT_TRUE(id) << row.name << ": " << id.error();
    EXPECT_EQ(*id, row.expected == "<path>" ? path : row.expected) << row.name;
  }
}

TEST(ReadProjectId, FolderInsteadOfFileCountsAsMissingButBadContentFails) {
  TempDir project;
  // A directory named project.json is treated like a missing manifest, not as a read error.
  std::filesystem::create_directories(project / "project.json");
  EXPECT_EQ(*read_project_id(project.path().string()), project.path().string());

  TempDir broken;
  write_file(broken / "project.json", "{\"id\": ");
  auto parse_failure = read_project_id(broken.path().string());
  ASSERT_FALSE(parse_failure);
  EXPECT_EQ(parse_failure.error(), "project.json is not valid JSON (line 1, column 8).");

  TempDir not_utf8;
  // A lone 0xFF byte is never valid UTF-8, so this read fails instead of falling back to the path.
  write_file(not_utf8 / "project.json", "{\"id\": \"\xff\"}");
  EXPECT_FALSE(read_project_id(not_utf8.path().string()));
}

TEST(ReadProjectId, FollowsALinkToTheManifest) {
  TempDir project;
  write_file(project / "real.json", R"({"id":"linked"})");
  // The manifest is opened through the link, so the id comes from real.json.
  std::filesystem::create_symlink(project / "real.json", project / "project.json");
  EXPECT_EQ(*read_project_id(project.path().string()), "linked");
}

TEST(ProjectManifestBackfills, TypeSeriesAndImprint) {
  // Only the exact lowercase "original_writing" is kept; a capital letter, a leading space, a
  // missing key, bad JSON or no file all give "translation".
  const std::pair<std::optional<std::string>, std::string> types[] = {
      {R"({"projectType":"original_writing"})", "original_writing"},
      {R"({"projectType":"Original_writing"})", "translation"},
      {R"({"projectType":" original_writing"})", "translation"},
      {R"({"title":"no type"})", "translation"},
      {"not json", "translation"},
      {std::nullopt, "translation"},
  };
  for (const auto& [manifest, expected] : types) {
    TempDir project;
    if (manifest) write_file(project / "project.json", *manifest);
    EXPECT_EQ(backfill_project_type(project.path().string()), expected) << manifest.value_or("<none>");
  }
  EXPECT_EQ(backfill_project_type("/no/such/folder"), "translation");

  TempDir project;
  // The series is trimmed of spaces and the newline, and a non-string imprint reads back as "".
  write_file(project / "project.json", R"({"series":"  Saga \n","imprint":42})");
  const SeriesImprint found = backfill_series_imprint(project.path().string());
  EXPECT_EQ(found.series, "Saga");
  EXPECT_EQ(found.imprint, "");
  EXPECT_TRUE(has_project_manifest(project.path().string()));
  EXPECT_FALSE(has_project_manifest("/no/such/folder"));
}

}  // namespace project_manifest_test
}  // namespace talmosk::db
