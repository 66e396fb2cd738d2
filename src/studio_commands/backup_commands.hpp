// Studio workspace commands over a project's backups: the plain and the
// grouped listing, restoring the newest backup of one file, and pruning.
//
// Bodies only: the shell reads the arguments and answers the page. The
// backup files, their names and the file work belong to project_host's
// backups; these add the reply objects, the error texts and, after a
// restore, the refresh of the project's read caches (the in-process cache at
// once, the read-scope bump in the background). Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::studio_commands {

// Backups kept per file when the page gives no maximum.
inline constexpr std::uint64_t kDefaultBackupsPerFile = 10;

// {"success": true, "backups": [{"name", "path"}...], "hasBackups"}: every
// ".bak" file of the backup folder, newest of each file first; a project
// without a backup folder lists none.
core::Result<core::Json> list_project_backups_command(std::string_view project_path);

// The same listing with each entry's "target" (the project-relative path its
// name encodes); names that encode no file are left out, and "hasBackups"
// counts the entries kept.
core::Result<core::Json> list_project_backups_grouped(std::string_view project_path);

// Copies the newest backup of `relative_path` over the file and answers
// {"success": true, "restoredBackup": <the backup's file name>}; fails with
// "No backup found for <relative_path>" when there is none. The read caches
// are refreshed only after a restore that worked.
core::Result<core::Json> restore_project_backup(std::string_view project_path, std::string_view relative_path);

// Keeps the `max_per_file` newest backups of each file (10 when none; 0
// deletes nothing) and answers {"success": true, "removed": <files deleted>}.
core::Result<core::Json> prune_project_backups_command(std::string_view project_path,
                                                       std::optional<std::uint64_t> max_per_file);

}  // namespace talmosk::studio_commands
