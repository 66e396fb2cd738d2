// The command bodies of the batch queue: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once

#include <vector>
#include <string_view>

#include "batch_queue/queue_job_commands.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::batch_queue {

// Batch queue commands on a project's batch run in the process-wide batch
// scheduler: begin a run, take and give back job slots, ask whether the run
// was cancelled, and abort it. Bodies only: the shell reads the arguments
// and answers the page. Each trims the project id of Unicode white space and
// fails with "projectId is required." when nothing is left, so " p " and
// "p" address the same run. The scheduler's lock makes each one atomic;
// any thread.

// A fresh, uncancelled run (slots in use stay counted); {"success": true}.
core::Result<core::Json> begin_batch_queue_run(std::string_view project_id);

// A cancelled run tries nothing: {"success": true, "acquired": false,
// "cancelled": true, "inFlight": n}. Otherwise one of the four slots is
// taken when one is free: {"success": true, "acquired": <taken>,
// "cancelled": false, "inFlight": <slots in use afterwards>}.
core::Result<core::Json> acquire_batch_job_slot(std::string_view project_id);

// Gives one slot back (none in use stays none); {"success": true}.
core::Result<core::Json> release_batch_job_slot(std::string_view project_id);

// {"success": true, "cancelled": <the run's cancel flag>}.
core::Result<core::Json> is_batch_queue_cancelled_command(std::string_view project_id);

// Cancels the run and raises the abort flag of its registered production
// runs; {"success": true}.
core::Result<core::Json> abort_queue_batch(std::string_view project_id);

// The studio command that has the back-end worker prepare a batch's queue
// jobs. The host forwards the front end's payload unread and checks only the
// worker's success envelope; the front end stores the jobs afterwards. Call
// from a task thread (the worker exchange runs on the blocking pool). No
// state, no lock, no write.

// Sends `payload` (any JSON value, null included) as the params of the worker
// method `queue_prepare_batch`. Answers the worker's result whole when its
// `success` is true; otherwise its `error`, else `detail`, else "Request
// failed."; "Invalid studio IPC envelope: success flag missing." when the
// flag is absent or not a boolean; a worker failure's text unchanged.
core::Result<core::Json> queue_prepare_batch(core::Json payload);

// Queue job commands.

// {"success": true, "jobs": [...]}: the project's jobs, oldest first.
core::Result<core::Json> list_queue_jobs(db::AppDb& db, std::string_view project_id);

// Stores `job` (defaults apply to the stored row only) and answers
// {"success": true, "job": <the argument exactly as received>}.
core::Result<core::Json> upsert_queue_job(db::AppDb& db, const core::Json& job);

// Puts the "running" jobs back to "queued" with the current time;
// {"success": true, "recovered": n, "jobs": <every job of the project>}.
core::Result<core::Json> recover_queue_jobs(db::AppDb& db, std::string_view project_id);

// Every job whose status is exactly "queued" is stored again as "cancelled"
// with the current time as updatedAt; {"success": true, "cancelled": n,
// "jobs": <those jobs as stored>}. The first failed store ends it with its
// text; jobs cancelled before it stay cancelled.
core::Result<core::Json> cancel_queue_batch(db::AppDb& db, std::string_view project_id);

// Deletes the jobs that are neither "queued" nor "running";
// {"success": true, "deleted": n, "jobs": <the jobs that remain>}.
core::Result<core::Json> clear_queue_batch_history(db::AppDb& db, std::string_view project_id);

// Retired queue execution: a malformed call is still refused by the argument
// check; a well-formed one gets refuse_legacy_queue_execution() and its
// arguments are ignored.
core::Json run_queue_job(db::AppDb& db, const core::Json& job, const core::Json& request);
core::Json queue_run_batch(db::AppDb& db, std::string_view project_id, const core::Json& settings,
                           const std::vector<core::Json>& items);

}  // namespace talmosk::batch_queue
