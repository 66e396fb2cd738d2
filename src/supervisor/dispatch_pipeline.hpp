// The supervisor's decision on one hand-off request: classify it, check its
// readiness, walk the chosen graph table up to the readiness gate or the
// dispatch node, and answer either a refusal or an accepted hand-off with
// the parent run id the child graph runs under and the run record the
// dispatch command stores.
//
// Writes nothing and holds no lock; apart from a fresh parent run id the
// answers are pure functions of the request. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::supervisor {

// {"schema": "tal-mosk.supervisor-trace.v1", "pipeline": {"schema",
// "nodesCompleted", "stoppedAt": "check_readiness" or null},
// "classification", "readiness"}. The flags are the request's "readiness"
// member whatever it holds, else the request itself.
core::Json build_supervisor_handoff_trace(const core::Json& request);

// The trimmed id when it is not blank, else a new UUID v4.
std::string resolve_supervisor_parent_run_id(std::optional<std::string_view> requested);

// Accepted: {"ok": true, "blocked": false, "parentRunId", "handoff", "scope"
// (the request's, {} when it has none), "record": {"parentRunId",
// "childGraphKind", "intent", "scope", "status": "dispatched"}}.
// Refused: {"ok": false, "blocked": true, "handoff", "error": the first
// blocker's message}. Never fails.
core::Json run_supervisor_dispatch_pipeline(const core::Json& request);

}  // namespace talmosk::supervisor
