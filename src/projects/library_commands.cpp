/*
 * Library commands over the app database: report the database path, list and upsert entries, and
 * remove a project from the library, optionally deleting its folder first. A folder is deleted
 * only when it holds a project.json, has an absolute path inside the default projects root and is
 * not that root itself. In every other case the folder is left alone, and the answer says which
 * case held. The database rows are purged only after the folder step succeeds.
 */
#include "projects/commands.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "projects/default_projects_root.hpp"
#include "core/unicode.hpp"
#include "db/project_library.hpp"

namespace talmosk::projects {
namespace {

using core::Json;
namespace fs = std::filesystem;

constexpr std::string_view kFolderDeleteFailed = "Could not delete project folder: ";

// Untouched means no deletion was asked for or no project was found; SkippedExternal means a
// project folder was refused by the location rules.
enum class FolderOutcome { Untouched, Deleted, SkippedExternal };

// The path without trailing slashes, so a link at its end is seen as a link.
fs::path folder_path_without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A lone "/" is kept because the loop stops at one character; "/a/b//" becomes "/a/b".
  return fs::path(std::string(path));
}

bool holds_project(const fs::path& folder) {
  std::error_code error;
  // An error from either check reads as false, so an unreadable folder counts as holding no
  // project.
  return fs::is_directory(folder, error) && fs::is_regular_file(folder / "project.json", error);
}

// Deleting the default projects folder would take every project with it.
bool is_default_projects_root(const fs::path& folder) {
  std::error_code error;
  return fs::equivalent(folder, projects::default_projects_root(), error);
}

core::Result<FolderOutcome> delete_project_folder(std::string_view path_text) {
  const fs::path folder = folder_path_without_trailing_slashes(path_text);
  // An empty path or a folder without project.json is not an error: the library rows are still
  // purged.
  if (path_text.empty() || !holds_project(folder)) return FolderOutcome::Untouched;
  // Relative paths, paths outside the default root and the root itself are skipped rather than
  // failed.
  if (!folder.is_absolute() || !projects::is_inside_default_projects_root(path_text) ||
      is_default_projects_root(folder)) {
    return FolderOutcome::SkippedExternal;
  }
  std::error_code error;
  // remove() takes a link itself away; remove_all() removes links inside
  // the folder without following them.
  if (fs::is_symlink(fs::symlink_status(folder, error))) {
    fs::remove(folder, error);
  } else {
    fs::remove_all(folder, error);
  }
  if (error) return core::fail(std::string(kFolderDeleteFailed) + error.message());
  return FolderOutcome::Deleted;
}

}  // namespace

// The database handle goes unused; only the resolved path is reported.
core::Result<Json> init_app_database(db::AppDb& /*db*/) {
  auto path = db::resolve_app_db_path();
  if (!path) return core::fail(path.error());
  return Json{{"success", true}, {"path", path->string()}};
}

core::Result<Json> list_project_library(db::AppDb& db) {
  auto entries = db::query_project_library(db);
  if (!entries) return core::fail(entries.error());
  return Json{{"success", true}, {"entries", std::move(*entries)}};
}

core::Result<Json> upsert_project_library_entry(db::AppDb& db, Json entry) {
  auto stored = db::store_project_library_entry(db, std::move(entry));
  if (!stored) return core::fail(stored.error());
  return Json{{"success", true}, {"entry", std::move(*stored)}};
}

core::Result<Json> delete_project_from_library(db::AppDb& db, std::string_view project_id,
                                               std::optional<bool> delete_folder) {
  const std::string id(core::trim_white_space(project_id));
  // A blank or whitespace-only id fails before the database is read.
  if (id.empty()) return core::fail(std::string(db::kProjectIdRequired));
  auto entry = db::get_project_library_entry(db, id);
  if (!entry) return core::fail(entry.error());
  // An unknown id is an ordinary answer with success false, not a failure.
  if (!*entry) return Json{{"success", false}, {"error", db::kProjectNotInLibrary}};
  const std::string path = core::string_at(**entry, "path").value_or("");
  FolderOutcome outcome = FolderOutcome::Untouched;
  if (delete_folder.value_or(false)) {
    // The folder is handled before the rows, so a failed delete returns early and leaves the
    // library entry in place.
    auto deleted = delete_project_folder(path);
    if (!deleted) return core::fail(deleted.error());
    outcome = *deleted;
  }
  if (auto purged = db::purge_project_rows(db, id); !purged) {
    // When the folder is already gone, the entry is stored again so the library keeps its record
    // of the project. The outcome of that store is ignored, and the purge error is what gets
    // returned.
    if (outcome == FolderOutcome::Deleted) (void)db::store_project_library_entry(db, std::move(**entry));
    return core::fail(purged.error());
  }
  return Json{{"success", true},
              {"projectId", id},
              {"path", path},
              {"folderDeleted", outcome == FolderOutcome::Deleted},
              {"folderSkippedExternal", outcome == FolderOutcome::SkippedExternal}};
}

}  // namespace talmosk::projects
