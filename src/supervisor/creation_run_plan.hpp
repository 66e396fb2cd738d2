// The creation run plan of a new project: worked out by the back-end worker
// (method resolve_creation_run_plan) from the project's id, language pair,
// type and settings, and stamped once into project.json under
// "creationRunPlan" (docs/creation-run-plan.md describes the record).
#pragma once

#include "backend_worker/worker_server.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::supervisor {

// The plan for a worker request {"projectId", "languageFrom", "languageTo",
// "projectType" (strings), "settings"}: {"success": true, "creationRunPlan":
// {"schema", "projectId", "projectType", "languageFrom", "languageTo",
// "localePairId", "workflow"}}, or {"success": false, "error"} when a text
// field is missing or not a string. Built from the request alone; nothing
// of the settings but the four workflow switches is copied.
core::Json resolve_creation_run_plan(const core::Json& request);

}  // namespace talmosk::supervisor

namespace talmosk::supervisor::worker {

// Registers resolve_creation_run_plan with the worker's table; called once
// at the worker's start-up, before it serves.
void register_worker_methods();

}  // namespace talmosk::supervisor::worker
