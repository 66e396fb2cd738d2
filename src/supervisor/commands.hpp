// The command bodies of the supervisor family: the supervisor's hand-offs
// (list runs, dispatch, observe, confirm a pending confirmation) and the
// maintenance and intake sessions, whose state documents travel with the
// caller. Each
// function is the body of the command of the same name in
// shell/commands/commands.tsv, which reads the arguments (in row order, typed
// as the row says) and calls it.
//
// The bodies are synchronous and keep nothing between calls. Each takes the
// app.db lock only around its one store operation ("poisoned lock: another
// task failed inside" when it is poisoned); every failure is the error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::supervisor {

// {"success": true, "runs": [run records, newest first]}: at most `limit`
// runs (20 when not given; clamped to 1..100), filtered by a non-blank
// project id after the limit.
core::Result<core::Json> list_supervisor_runs_command(db::AppDb& db, const std::optional<std::string>& project_id,
                                                      std::optional<std::uint32_t> limit);

// The dispatch pipeline's answer without its "record": a refusal ("ok"
// false) stores nothing; an accepted hand-off is stored as a supervisor run
// first. A readable input is written back in its canonical form before the
// pipeline sees it; an unreadable one goes on unchanged. The production
// name shares the body.
core::Result<core::Json> dispatch_supervisor_handoff_command(db::AppDb& db, const core::Json& input);
core::Result<core::Json> dispatch_supervisor_production_handoff_command(db::AppDb& db, const core::Json& input);

// Records the child graph's outcome on its run and answers {"success": true,
// "parentRunId", "status" (both trimmed), "nextAction": {"kind", "message"?}}.
// Errors: "Invalid supervisor observe input: <fault>", "parentRunId is
// required.", the store's text. The production name shares the body.
core::Result<core::Json> observe_supervisor_handoff_command(db::AppDb& db, const core::Json& input);
core::Result<core::Json> observe_supervisor_production_handoff_command(db::AppDb& db, const core::Json& input);

// Confirms a pending confirmation: {"success": true, "confirmId" (trimmed),
// "status": "confirmed"}. Errors: "Invalid supervisor confirm input:
// <fault>", "confirmId is required.", "Pending confirmation was not found or
// already resolved.".
core::Result<core::Json> confirm_supervisor_pending_command(db::AppDb& db, const core::Json& input);

// {"success": true, "result": <maintenance reply>,
// "nativeMaintenanceSessionEnabled": true} for a new session
// ("maintenance-" + project id) run to its extraction wait. The supervisor
// check runs first, on `settings` and the trimmed parent run id; its refusal
// is the error and no state is made. The path, chapter ids and mode are read
// and not used: a repair runs through the same nodes.
core::Result<core::Json> start_maintenance_session_command(db::AppDb& db, const std::string& project_id,
                                                           const std::string& project_path,
                                                           const std::vector<std::string>& chapter_ids,
                                                           const std::optional<std::string>& mode,
                                                           const std::optional<core::Json>& settings,
                                                           const std::optional<std::string>& supervisor_parent_run_id);

// The start's reply for `state` run on from `entry_node` (exactly one of
// process_extract_output, apply_extract, process_repair_output,
// apply_repair) after both pending records are cleared. Errors, in this
// order: "invalid maintenance state: <fault>", "invalid maintenance resume
// entry node: <entry_node>".
core::Result<core::Json> resume_maintenance_session_command(db::AppDb& db, const core::Json& state,
                                                            const std::string& entry_node);

// {"success": true, "result": <maintenance reply>} of the state marked
// cancelled with abort_requested; no node runs.
core::Result<core::Json> abort_maintenance_session_command(const core::Json& state);

// {"success": true, "result": <intake reply>, "nativeIntakeSessionEnabled":
// true} for a new intake session, which runs through to completion. No
// supervisor check runs for intake.
core::Result<core::Json> start_intake_session_command(db::AppDb& db, const std::string& project_id,
                                                      const std::string& project_path,
                                                      const std::string& manuscript_path,
                                                      std::optional<std::uint32_t> chunk_size,
                                                      const std::optional<std::string>& supervisor_parent_run_id);

// The start's reply shape for `state` advanced from write_chapter_index when
// `entry_node` is exactly that name, else from process_chunks. Error:
// "invalid intake state: <fault>".
core::Result<core::Json> resume_intake_session_command(db::AppDb& db, const core::Json& state,
                                                       const std::string& entry_node);

// {"success": true, "result": <intake reply>} of the state marked cancelled
// with abort_requested, whatever its status; no node runs.
core::Result<core::Json> abort_intake_session_command(const core::Json& state);

// {"success": true, "snapshot": ...} of the guided home screen (see
// effortless.hpp). Errors, in this order: "projectId is required.",
// "projectPath is required." (both trimmed), "projectPath is not a Tal Mosk
// Studio project." (no regular file project.json), then the snapshot's.
core::Result<core::Json> get_effortless_project_snapshot_command(db::AppDb& db, const std::string& project_id,
                                                                 const std::string& project_path);

// Stamps the creation run plan the worker resolves into project.json once:
// {"success": true, "skipped": true} when a plan is already there (nothing
// else happens), else the plan and "updated_at" are added to the document as
// it stands just before the write (under the project document lock; a plan
// that appeared meanwhile wins and answers "skipped": true), and the
// project's read caches are dropped here and in the workers. The settings
// reach the worker without any key. Errors: "projectPath is required.",
// "project.json is missing.", the path guard's text, the read error,
// "Invalid project.json: <parser>", "project.json id is required.", the
// worker's error or "resolve_creation_run_plan failed.",
// "resolve_creation_run_plan returned no creationRunPlan.", the write's text.
core::Result<core::Json> stamp_creation_run_plan_command(const std::string& project_path);

}  // namespace talmosk::supervisor
