// The project library store: the user's list of known project folders, one
// row per project in app.db's `project_library_entries`.
//
// Entries enter and leave as JSON objects with camelCase keys; callers never
// see column names. As read, an entry holds exactly: projectId, displayName,
// path (strings), pinned, archived, missingPath (booleans), lastOpenedAt,
// lastModifiedAt (string or null), health, providerReadiness (any JSON),
// projectType, series, imprint (strings). `missingPath` and, when the caller
// leaves them out, the project type, series and imprint are derived from the
// folder's `project.json` at store time, never at read time.
//
// Ownership: every function borrows the AppDb handle and returns owned values.
// Thread-safety: each call takes the AppDb lock for its own statements only,
// so none may be called while the caller holds a DbLock (the lock is not
// re-entrant). Disk reads happen before the lock is taken.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

inline constexpr std::string_view kProjectIdRequired = "projectId is required.";
inline constexpr std::string_view kPathRequired = "path is required.";
inline constexpr std::string_view kProjectNotInLibrary = "Project not found in library.";

// The entry of `project_id`, or none when the library has no such row. A row
// whose required columns hold another SQLite type fails with the column-read
// error; projectType, series and imprint fall back to "translation", "", "".
// health and providerReadiness that are not exactly one JSON value read as {}.
Result<std::optional<core::Json>> get_project_library_entry(AppDb& db, std::string_view project_id);

// Every entry in display order: pinned first; then the latest lastOpenedAt
// (compared as text, never-opened last); then displayName in byte order.
// Rows that fail to map are left out silently; a failure of the query itself,
// also one met while stepping through the rows, is returned as its error.
Result<std::vector<core::Json>> query_project_library(AppDb& db);

// Inserts or updates the entry with the same projectId. Requires a string
// projectId ("projectId is required.", also for a non-object) and a string
// path ("path is required."), checked before any disk or database access.
// Absent displayName: the project id. Absent pinned/archived: false. Absent
// lastOpenedAt/lastModifiedAt keep the stored time. Absent health or
// providerReadiness store {}. projectType is normalised, or read from
// project.json when not a string; series and imprint are trimmed, and an
// empty one is filled from project.json. Returns the caller's object with
// projectType, missingPath, series and imprint set to what was stored.
Result<core::Json> store_project_library_entry(AppDb& db, core::Json entry);

// Replaces the stored health of `project_id`; an unknown id changes nothing
// and is no error.
Result<void> store_project_health(AppDb& db, std::string_view project_id, const core::Json& health);

// Deletes the project's rows from chat_messages (through its threads),
// chat_threads, queue_jobs, review_issues, run_traces,
// world_extraction_proposals, publication_handoffs and finally its library
// entry, in one transaction: all of them or, on any failure, none. Fails with
// "Project not found in library." when there is no library row (and then
// deletes nothing). Other tables and the project folder are not touched.
Result<void> purge_project_rows(AppDb& db, std::string_view project_id);

}  // namespace talmosk::db
