// Studio workspace commands on the application database and the project
// library: where app.db lives, and the library's list and upsert.
//
// Bodies only: the shell reads the arguments and answers the page. Each
// answers the reply object the page reads or an error text, unchanged from
// the store. They borrow the AppDb handle for the call and take its lock for
// their own statements only, so they may run on any thread.
#pragma once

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

}  // namespace talmosk::studio_commands
