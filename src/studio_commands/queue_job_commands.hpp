// Batch queue commands on the stored queue jobs: list, upsert, cancel the
// queued ones, clear the finished ones, put interrupted ones back, and the
// refusal of the two retired commands that ran jobs in the back end.
//
// They belong to the batch queue module and live here until that module
// has a folder of its own. Bodies only: the shell reads the arguments and
// answers the page. Project ids are used exactly as given (no trimming).
// Each database step takes the AppDb lock for its own statement only, so
// another command may run between two steps of one command; the steps of one
// command are not a transaction. Any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::studio_commands {

inline constexpr std::string_view kLegacyQueueExecutionRefusal =
    "Legacy queue AI execution is disabled. Use queue_prepare_batch plus the renderer runChapterProduction "
    "pipeline so chapter proposals, revise baselines, and translate memory gates stay consistent.";

// {"success": true, "jobs": [...]}: the project's jobs, oldest first.
core::Result<core::Json> list_queue_jobs(db::AppDb& db, std::string_view project_id);

// Stores `job` (defaults apply to the stored row only) and answers
// {"success": true, "job": <the argument exactly as received>}.
core::Result<core::Json> upsert_queue_job(db::AppDb& db, const core::Json& job);

// Every job whose status is exactly "queued" is stored again as "cancelled"
// with the current time as updatedAt; {"success": true, "cancelled": n,
// "jobs": <those jobs as stored>}. The first failed store ends it with its
// text; jobs cancelled before it stay cancelled.
core::Result<core::Json> cancel_queue_batch(db::AppDb& db, std::string_view project_id);

// Deletes the jobs that are neither "queued" nor "running";
// {"success": true, "deleted": n, "jobs": <the jobs that remain>}.
core::Result<core::Json> clear_queue_batch_history(db::AppDb& db, std::string_view project_id);

// Puts the "running" jobs back to "queued" with the current time;
// {"success": true, "recovered": n, "jobs": <every job of the project>}.
core::Result<core::Json> recover_queue_jobs(db::AppDb& db, std::string_view project_id);

// {"success": false, "error": kLegacyQueueExecutionRefusal}: running queue
// jobs in the back end is retired; nothing is read or written.
core::Json refuse_legacy_queue_execution();

}  // namespace talmosk::studio_commands
