// Studio workspace commands on the application database and the project
// library: where app.db lives, the library's list and upsert, and removing a
// project from it (optionally with its folder).
//
// Bodies only: the shell reads the arguments and answers the page. Each
// answers the reply object the page reads or an error text, unchanged from
// the store. They borrow the AppDb handle for the call and take its lock for
// their own statements only, so they may run on any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::studio_commands {

// {"success": true, "path": <app.db's path>} worked out from the user's
// local data folder without opening or touching the database; fails with
// "Local data directory unavailable." when that folder cannot be determined.
core::Result<core::Json> init_app_database();

// {"success": true, "entries": [...]}: every library entry in display order.
core::Result<core::Json> list_project_library(db::AppDb& db);

// Stores one library entry (any JSON value; the store checks it: "projectId
// is required.", "path is required.") and answers {"success": true, "entry":
// <the entry with projectType, missingPath, series and imprint as stored>}.
core::Result<core::Json> upsert_project_library_entry(db::AppDb& db, core::Json entry);

// Removes the library entry of `project_id` (trimmed; "projectId is
// required." when blank) with the project's rows in the other tables, and
// answers {"success": true, "projectId", "path", "folderDeleted",
// "folderSkippedExternal"}; an unknown id answers {"success": false,
// "error": "Project not found in library."}.
// With `delete_folder`, an entry path that is an existing folder holding a
// project.json is deleted when its real path lies strictly inside the default
// projects folder: a link is removed as a link (its target stays), and links
// met inside the folder are removed, never followed. A folder elsewhere, and
// the default projects folder itself, are left alone and reported as
// skipped. A failed deletion ("Could not delete project folder: <why>") stops
// before any row is removed; when the rows cannot be removed after the folder
// went, the entry is stored again and the removal's error is answered.
core::Result<core::Json> delete_project_from_library(db::AppDb& db, std::string_view project_id,
                                                     std::optional<bool> delete_folder);

}  // namespace talmosk::studio_commands
