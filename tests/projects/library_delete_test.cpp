// Removing a project from the library, with and without its folder: only
// folders really inside the default projects folder go, never that folder
// itself, and links are removed as links.
#include <filesystem>
#include <optional>
#include <string>

#include "db/project_library.hpp"
#include "db/queue_jobs.hpp"
#include "projects/operations_fixture.hpp"

namespace talmosk::testing {
namespace library_delete_test {

using core::Json;
namespace fs = std::filesystem;

// Fixture with a temporary HOME, so the default projects folder lies inside a temp dir, and a
// second temp dir for places outside it.
class LibraryDelete : public OperationsTest {
 protected:
  // The default projects folder under the fake HOME, built here so tests can place folders inside,
  // beside and outside it.
  fs::path root() const { return home_ / "Documents" / "Tal Mosk Studio" / "TalMoskProjects"; }
  // A folder holding a project.json, registered in the library with a job.
  fs::path add_project(const std::string& id, const fs::path& folder) {
    // The project.json marks the folder as a project; a folder without one is neither deleted nor
    // skipped.
    write_file(folder / "project.json", "{}");
    register_entry(id, folder.string());
    // A queue job for the project lets the tests check that its rows go with the library entry.
    ok("upsert_queue_job", {{"job", {{"jobId", id + "-job"}, {"projectId", id}, {"chapterId", "c1"}}}});
    return folder;
  }
  void register_entry(const std::string& id, const std::string& path) {
    ok("upsert_project_library_entry", {{"entry", {{"projectId", id}, {"path", path}}}});
  }
  Json remove(const std::string& id, std::optional<bool> delete_folder) {
    Json payload = {{"projectId", id}};
    // deleteFolder is left out of the payload when nullopt, to exercise the command's default.
    if (delete_folder) payload["deleteFolder"] = *delete_folder;
    return ok("delete_project_from_library", payload);
  }
  bool in_library(const std::string& id) {
    // True only when the lookup succeeds and finds a row.
    auto entry = db::get_project_library_entry(**db_, id);
    return entry && entry->has_value();
  }
  Json result(const std::string& id, const fs::path& path, bool deleted, bool skipped) {
    return Json{{"success", true},
                {"projectId", id},
                {"path", path.string()},
                {"folderDeleted", deleted},
                {"folderSkippedExternal", skipped}};
  }

  // home_ is declared before home_env_, so its path exists when the environment variable is set
  // from it.
  TempDir home_;
  TempDir elsewhere_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(LibraryDelete, WithoutDeleteFolderTheEntryAndItsRowsGoAndTheFolderStays) {
  const fs::path folder = add_project("p1", root() / "Novel");
  // The id is trimmed, so "  p1 " removes p1. Without deleteFolder the folder stays while the
  // entry and its queue jobs go.
  EXPECT_EQ(remove("  p1 ", std::nullopt), result("p1", folder, false, false));
  EXPECT_TRUE(fs::exists(folder / "project.json"));
  EXPECT_FALSE(in_library("p1"));
  EXPECT_TRUE(db::query_queue_jobs(**db_, "p1")->empty());
}

TEST_F(LibraryDelete, AFolderInsideTheDefaultFolderIsDeletedWithoutFollowingItsLinks) {
  const fs::path folder = add_project("p1", root() / "Novel");
  write_file(elsewhere_ / "keep.txt", "kept");
  // A link inside the project folder points at a folder outside.
  fs::create_directory_symlink(elsewhere_.path(), folder / "linked");
  EXPECT_EQ(remove("p1", true), result("p1", folder, true, false));
  EXPECT_FALSE(fs::exists(folder));
  // The outside file survives, so deletion removed the link without descending into it.
  EXPECT_EQ(read_file(elsewhere_ / "keep.txt"), "kept");
  EXPECT_FALSE(in_library("p1"));
}

TEST_F(LibraryDelete, FoldersOutsideTheDefaultFolderAreSkipped) {
  struct Case {
    const char* id;
    fs::path folder;
  };
  // "prefix" begins with the default folder's name as a string but is a sibling of it. "dotted"
  // reaches inside only through a ".." component and is skipped all the same.
  const Case cases[] = {
      {"picked", elsewhere_ / "Novel"},
      {"prefix", root().parent_path() / "TalMoskProjectsX" / "Novel"},
      {"dotted", root() / "Sub" / ".." / "Dotted"},
  };
  for (const Case& entry : cases) {
    add_project(entry.id, entry.folder);
    // Each folder is skipped as external and kept, but its library entry is still removed.
    EXPECT_EQ(remove(entry.id, true), result(entry.id, entry.folder, false, true)) << entry.id;
    EXPECT_TRUE(fs::exists(entry.folder / "project.json")) << entry.id;
    EXPECT_FALSE(in_library(entry.id)) << entry.id;
  }
}

TEST_F(LibraryDelete, TheDefaultFolderItselfIsNeverDeleted) {
  add_project("other", root() / "Other");
  const fs::path folder = add_project("root", root());
  // The default folder itself is reported as skipped external, and the projects inside it stay.
  EXPECT_EQ(remove("root", true), result("root", folder, false, true));
  EXPECT_TRUE(fs::exists(root() / "Other" / "project.json"));
}

TEST_F(LibraryDelete, ALinkIsRemovedAsALinkAndALinkLeadingOutIsSkipped) {
  const fs::path target = add_project("target", root() / "Target");
  fs::create_directory_symlink(target, root() / "Alias");
  register_entry("alias", (root() / "Alias").string());
  // A link inside the default folder leading to a project inside it is deleted as a link, and its
  // target stays.
  EXPECT_EQ(remove("alias", true), result("alias", root() / "Alias", true, false));
  // symlink_status is used because a plain exists() would follow the link and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "Alias")));
  EXPECT_TRUE(fs::exists(target / "project.json"));

  write_file(elsewhere_ / "Outside" / "project.json", "{}");
  fs::create_directory_symlink(elsewhere_ / "Outside", root() / "Door");
  register_entry("door", (root() / "Door").string());
  // A link inside the default folder whose target lies outside is skipped, and its target is kept.
  EXPECT_EQ(remove("door", true), result("door", root() / "Door", false, true));
  EXPECT_TRUE(fs::exists(elsewhere_ / "Outside" / "project.json"));
}

TEST_F(LibraryDelete, FoldersWithoutAProjectAreNeitherDeletedNorSkipped) {
  fs::create_directories(root() / "Empty");
  register_entry("empty", (root() / "Empty").string());
  // A folder without project.json, and a path that does not exist, are neither deleted nor
  // reported as skipped.
  EXPECT_EQ(remove("empty", true), result("empty", root() / "Empty", false, false));
  EXPECT_TRUE(fs::exists(root() / "Empty"));
  register_entry("gone", (root() / "Gone").string());
  EXPECT_EQ(remove("gone", true), result("gone", root() / "Gone", false, false));
}

TEST_F(LibraryDelete, BlankAndUnknownIds) {
  // A blank id is refused outright.
  EXPECT_EQ(refused("delete_project_from_library", {{"projectId", " \t"}}), "projectId is required.");
  // An unknown id answers success false rather than a refusal, and a null deleteFolder is
  // accepted.
  EXPECT_EQ(ok("delete_project_from_library", {{"projectId", "nobody"}, {"deleteFolder", nullptr}}),
            (Json{{"success", false}, {"error", "Project not found in library."}}));
}

}  // namespace library_delete_test
}  // namespace talmosk::testing
