/*
 * Command bodies for a project's backups: the plain and grouped listings, restoring the newest
 * backup, restoring a chosen backup file, and pruning. Most forward the file work to project_host,
 * turn its path errors into display text and wrap the outcome in a reply object. After a restore
 * of the newest backup, the in-process read cache is dropped and the workers are asked to drop
 * theirs in the background.
 */
#include "projects/commands.hpp"

#include <utility>

#include "project_host/files/project_backups.hpp"
#include "project_host/files/project_json_files.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "runtime/worker_calls.hpp"

namespace talmosk::projects {
namespace {

using core::Json;
namespace host = project_host;

// Shared by both listings, so they fail with the same display text.
core::Result<std::vector<host::ProjectBackupFile>> list_backups(std::string_view project_path) {
  auto listed = host::list_project_backup_files(project_path);
  if (!listed) return core::fail(host::display_project_path_error(listed.error()));
  return std::move(*listed);
}

Json listing_reply(Json backups) {
  // hasBackups is read before the array is moved into the reply, and counts only the entries kept.
  const bool has_backups = !backups.empty();
  return Json{{"success", true}, {"backups", std::move(backups)}, {"hasBackups", has_backups}};
}

}  // namespace

core::Result<Json> list_project_backups_command(std::string_view project_path) {
  auto listed = list_backups(project_path);
  if (!listed) return core::fail(listed.error());
  Json backups = Json::array();
  for (const host::ProjectBackupFile& backup : *listed) {
    backups.push_back(Json{{"name", backup.name}, {"path", backup.path}});
  }
  return listing_reply(std::move(backups));
}

core::Result<Json> list_project_backups_grouped(std::string_view project_path) {
  auto listed = list_backups(project_path);
  if (!listed) return core::fail(listed.error());
  Json backups = Json::array();
  for (const host::ProjectBackupFile& backup : *listed) {
    const std::optional<std::string> target = host::backup_key_to_relative_path(backup.name);
    // A name that maps to no relative path is left out instead of failing the whole listing.
    if (!target) continue;
    backups.push_back(Json{{"name", backup.name}, {"path", backup.path}, {"target", *target}});
  }
  return listing_reply(std::move(backups));
}

core::Result<Json> restore_project_backup(std::string_view project_path, std::string_view relative_path) {
  auto restored = host::restore_latest_project_backup(project_path, relative_path);
  if (!restored) return core::fail(host::display_project_path_error(restored.error()));
  // The in-process cache is dropped at once; the workers' refresh is only spawned, so the reply
  // may arrive before they are refreshed.
  host::invalidate_project_read_cache(project_path);
  runtime::spawn_invalidate_project_read_caches(project_path);
  return Json{{"success", true}, {"restoredBackup", std::move(*restored)}};
}

core::Result<Json> restore_project_backup_from_path_command(std::string_view project_path, std::string_view relative_path,
                                                           std::string_view backup_path) {
  // Answers the host's result unchanged, with no error mapping or cache work here.
  return host::restore_project_backup_from_path(project_path, relative_path, backup_path);
}

core::Result<Json> prune_project_backups_command(std::string_view project_path,
                                                 std::optional<std::uint64_t> max_per_file) {
  // With no maximum given, kDefaultBackupsPerFile (10) newest backups of each file are kept.
  auto removed = host::prune_project_backup_files(project_path, max_per_file.value_or(kDefaultBackupsPerFile));
  if (!removed) return core::fail(host::display_project_path_error(removed.error()));
  return Json{{"success", true}, {"removed", *removed}};
}

}  // namespace talmosk::projects
