// The guided ("effortless") project flow: the one-call snapshot of a
// project for the guided home screen, and the creation run plan stamped
// into a new project's project.json.
//
// The snapshot only reads (project.json and settings.json without the read
// caches, the chapter catalog, the project health, the pending proposals and
// open review issues of app.db). Safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::supervisor {

// The guided flow's four workflow switches read from a project's settings:
// {"batchStopOnBlock" (true), "captureSummaryBeforeTranslate" (true),
// "extractBeforeTranslate" (false) when not booleans,
// "proposalStaleReminderDays": a whole number kept to its low 32 bits as a
// signed value, else null}.
core::Json effortless_workflow_switches(const core::Json& settings);

// The snapshot row of one catalog entry: {"id", "title", "original",
// "translated" (strings, "" when missing), "hasSource", "hasTranslated"
// (unchanged, false when missing)}; nothing for an entry without a string id.
std::optional<core::Json> effortless_chapter_status(const core::Json& entry);

// {"success": true, "snapshot": {...}} for a project whose id and path are
// trimmed and not blank. Errors: the chapter catalog's, the proposal
// listing's and the review-issue listing's texts, unchanged.
core::Result<core::Json> build_effortless_project_snapshot(db::AppDb& db, std::string_view project_id,
                                                           std::string_view project_path);

}  // namespace talmosk::supervisor
