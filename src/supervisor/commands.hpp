// The command bodies of the supervisor family: the supervisor's hand-offs
// (list runs, dispatch, observe, confirm a pending confirmation). Each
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

}  // namespace talmosk::supervisor
