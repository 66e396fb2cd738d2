// Batch queue commands on a project's batch run in the process-wide batch
// scheduler: begin a run, take and give back job slots, ask whether the run
// was cancelled, and abort it.
//
// They belong to the batch queue module and live here until that module
// has a folder of its own. Bodies only: the shell reads the arguments and
// answers the page. Each trims the project id of Unicode white space and
// fails with "projectId is required." when nothing is left, so " p " and
// "p" address the same run. The scheduler's lock makes each one atomic;
// any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::studio_commands {

// A fresh, uncancelled run (slots in use stay counted); {"success": true}.
core::Result<core::Json> begin_batch_queue_run(std::string_view project_id);

// Cancels the run and raises the abort flag of its registered production
// runs; {"success": true}.
core::Result<core::Json> abort_queue_batch(std::string_view project_id);

// {"success": true, "cancelled": <the run's cancel flag>}.
core::Result<core::Json> is_batch_queue_cancelled_command(std::string_view project_id);

// A cancelled run tries nothing: {"success": true, "acquired": false,
// "cancelled": true, "inFlight": n}. Otherwise one of the four slots is
// taken when one is free: {"success": true, "acquired": <taken>,
// "cancelled": false, "inFlight": <slots in use afterwards>}.
core::Result<core::Json> acquire_batch_job_slot(std::string_view project_id);

// Gives one slot back (none in use stays none); {"success": true}.
core::Result<core::Json> release_batch_job_slot(std::string_view project_id);

}  // namespace talmosk::studio_commands
