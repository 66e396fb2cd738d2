/*
 * Tests scan_project_folders, list_local_project_scan_roots and the default-folder helpers on top
 * of ProjectFolderTest. That fixture's private HOME places the default projects folder inside the
 * test's temporary folder. scan invokes the command and returns its reply, and names_of lists the
 * project names in reply order. The expectations fix which subfolders become rows, how rows are
 * sorted, how names and ids fall back, when the root itself is the only project, and how
 * containment in the default folder is judged before and after that folder exists.
 */
#include "projects/project_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "projects/default_projects_root.hpp"
#include "projects/project_fixture.hpp"

namespace talmosk::projects {
namespace project_scan_test {

namespace fs = std::filesystem;
using talmosk::testing::write_file;

class ProjectScanTest : public testing::ProjectFolderTest {
 protected:
  core::Json scan(const std::string& root) {
    auto reply = invoke("scan_project_folders", {{"rootPath", root}});
    EXPECT_TRUE(reply) << reply.error();
    // When the command itself fails, the expectation above records it and an empty Json is
    // returned.
    return reply.value_or(core::Json());
  }
};

std::vector<std::string> names_of(const core::Json& reply) {
  std::vector<std::string> names;
  for (const core::Json& row : reply["projects"]) names.push_back(row["name"].get<std::string>());
  return names;
}

TEST_F(ProjectScanTest, ScansDirectSubfoldersSortedByNameBytes) {
  const fs::path root = home_ / "library";
  make_project(root / "b", R"({"name":"beta","id":"project-2"})");
  make_project(root / "a", R"({"name":"Alpha"})");
  make_project(root / "c", R"({"name":"alpha","id":""})");
  make_project(root / "Zebra", R"([1,2])");
  make_project(root / "Backups", R"({"name":"Backups"})");
  for (const char* skipped : {".git", "node_modules", ".tal-mosk", "dist", "target", "backups"})
    make_project(root / skipped, R"({"name":"skipped"})");
  make_project(root / "broken", "{not json");
  make_project(root / "bom", "\xEF\xBB\xBF{\"name\":\"bom\"}");
  make_project(root / "deep" / "inner", R"({"name":"too deep"})");
  write_file(root / "notes.txt", "not a folder");
  fs::create_directory_symlink(root / "b", root / "link-to-b");

  // The root has surrounding whitespace and a newline, and the reply reports it trimmed.
  const core::Json reply = scan("  " + root.string() + "\n");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["rootPath"], root.string());
  EXPECT_EQ(reply["scanMode"], "children");
  // Sorting is by bytes, so uppercase names come before lowercase ones. "beta" appears twice
  // because the link to b is followed. Zebra's array manifest falls back to the folder name.
  // Lowercase "backups" and the other tool folders are skipped, but "Backups" is kept, so the skip
  // match is case-sensitive. Broken and BOM manifests, plain files and deeper folders give no row.
  EXPECT_EQ(names_of(reply), (std::vector<std::string>{"Alpha", "Backups", "Zebra", "alpha", "beta", "beta"}));
  for (const core::Json& row : reply["projects"]) {
    const std::string path = row["path"].get<std::string>();
    const bool own_id = path == (root / "b").string() || path == (root / "link-to-b").string();
    // projectId falls back to the row's path when id is missing or empty, as in c; b keeps its own
    // id, and so does the link to it.
    EXPECT_EQ(row["projectId"], own_id ? core::Json("project-2") : core::Json(path)) << path;
  }
}

TEST_F(ProjectScanTest, ChapterFormatAndEmptyName) {
  const fs::path root = home_ / "formats";
  // chapters/index.json marks v2 even when chapters.json sits beside it; chapters.json alone marks
  // v1; neither gives "unknown".
  make_project(root / "v2", R"({"name":""})");
  write_file(root / "v2" / "chapters" / "index.json", "[]");
  write_file(root / "v2" / "chapters.json", "[]");
  make_project(root / "v1", R"({"name":"v1"})");
  write_file(root / "v1" / "chapters.json", "[]");
  make_project(root / "none", R"({"name":"none"})");
  const core::Json reply = scan(root.string());
  ASSERT_EQ(reply["projects"].size(), 3u) << reply.dump();
  // An empty name stays "" rather than falling back to the folder name, and it sorts before "none"
  // and "v1".
  EXPECT_EQ(reply["projects"][0], (core::Json{{"path", (root / "v2").string()},
                                               {"name", ""},
                                               {"projectId", (root / "v2").string()},
                                               {"chapterFormat", "v2"}}));
  EXPECT_EQ(reply["projects"][1]["chapterFormat"], "unknown");
  EXPECT_EQ(reply["projects"][2]["chapterFormat"], "v1");
}

TEST_F(ProjectScanTest, RootThatIsAProjectIsTheOnlyRow) {
  const fs::path root = home_ / "single";
  make_project(root, R"({"name":"Root","id":"project-9"})");
  make_project(root / "child", R"({"name":"child"})");
  core::Json reply = scan(root.string());
  // A root with its own project.json is scanned in single mode, and its children are not listed.
  EXPECT_EQ(reply["scanMode"], "single");
  EXPECT_EQ(names_of(reply), std::vector<std::string>{"Root"});

  write_file(root / "project.json", "{broken");
  reply = scan(root.string());
  // A broken root manifest still succeeds in single mode, with no rows and no fall back to
  // scanning the children.
  EXPECT_EQ(reply, (core::Json{{"success", true}, {"rootPath", root.string()}, {"scanMode", "single"},
                               {"projects", core::Json::array()}}));
}

TEST_F(ProjectScanTest, BadRootsFailInsideTheReply) {
  write_file(home_ / "file.txt", "x");
  const std::pair<std::string, std::string> cases[] = {
      {" \t ", "Scan root is required."},
      {(home_ / "file.txt").string(), "Not a folder: " + (home_ / "file.txt").string()},
      {(home_ / "missing").string() + " ", "Not a folder: " + (home_ / "missing").string()},
  };
  // Bad roots fail inside a successful command reply, while a missing rootPath argument is a
  // command error.
  for (const auto& [root, error] : cases) EXPECT_EQ(scan(root), (core::Json{{"success", false}, {"error", error}}));
  auto missing_arg = invoke("scan_project_folders", core::Json::object());
  ASSERT_FALSE(missing_arg);
  EXPECT_EQ(missing_arg.error().rfind("invalid args `rootPath` for command `scan_project_folders`", 0), 0u);
}

TEST_F(ProjectScanTest, ScanRootsOfferTheLegacyFolderOnce) {
  auto roots = invoke("list_local_project_scan_roots", core::Json::object());
  ASSERT_TRUE(roots) << roots.error();
  const core::Json default_row{{"label", "Tal Mosk Studio projects"}, {"path", default_root().string()}};
  // The default folder is offered before it exists.
  EXPECT_EQ(*roots, (core::Json{{"success", true}, {"roots", {default_row}}}));

  fs::create_directories(documents() / "FolioBridgeProjects");
  const fs::path onedrive = home_ / "OneDrive" / "Documents" / "FolioBridgeProjects";
  fs::create_directories(onedrive);
  roots = invoke("list_local_project_scan_roots", core::Json::object());
  ASSERT_TRUE(roots);
  // Both legacy folders exist, yet only one legacy row appears, and it is the OneDrive one.
  EXPECT_EQ(*roots, (core::Json{{"success", true},
                                {"roots", {default_row, {{"label", "Folio Bridge projects"}, {"path", onedrive.string()}}}}}));
}

TEST_F(ProjectScanTest, InsideTheDefaultFolderGuardsDeletions) {
  const fs::path root = default_root();
  const std::string text = root.string();
  // Before the folder exists the comparison is textual and ignores case.
  const std::pair<std::string, bool> textual[] = {
      {text, true},           {text + "/", true},     {text + "/My Book", true},
      {"  " + text + "/x ", true},
      {(home_ / "documents" / "tal mosk studio" / "talmoskprojects" / "my book").string(), true},
      {text + "2/My Book", false}, {"", false},        {"   ", false},
      {text + "/../../Other", false}, {text + "/./x", false}, {"relative/path", false},
  };
  for (const auto& [folder, inside] : textual) EXPECT_EQ(is_inside_default_projects_root(folder), inside) << folder;

  // Once it exists, real paths decide, case included, and links are followed.
  fs::create_directories(root / "My Book");
  fs::create_directories(home_ / "Outside");
  fs::create_directory_symlink(home_ / "Outside", root / "Link");
  // Once the folder exists, a not-yet-created child still counts, but a path spelled in a
  // different case does not, and a link leading outside does not count either.
  const std::pair<std::string, bool> real[] = {
      {text, true},
      {text + "/", true},
      {text + "/My Book", true},
      {text + "/Not Yet Created", true},
      {(home_ / "Documents" / "tal mosk studio" / "talmoskprojects" / "My Book").string(), false},
      {text + "/Link", false},
      {text + "/Link/inner", false},
      {text + "2", false},
  };
  for (const auto& [folder, inside] : real) EXPECT_EQ(is_inside_default_projects_root(folder), inside) << folder;
}

TEST(PathCompareForm, SlashesAndFullCaseMapping) {
  // Backslashes become slashes and letters take full Unicode lowercase (É to é, ẞ to ß); spaces
  // and dot segments are left as they are.
  EXPECT_EQ(normalize_path_for_compare("C:\\Users\\ÉMILE\\Straße ẞ"), "c:/users/émile/straße ß");
  EXPECT_EQ(normalize_path_for_compare(" A/./B/../ "), " a/./b/../ ");
}

}  // namespace project_scan_test
}  // namespace talmosk::projects
