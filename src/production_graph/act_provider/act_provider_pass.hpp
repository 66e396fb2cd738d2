// The act provider pass of a design session: a production run that stopped at
// its act (`needsProductionFinalize`, `productionAct`) is handed here; the
// pass runs the act through the in-process provider path, optionally follows
// a translation with an automatic revision, hands the result to the
// finalize, and repeats while the finalize asks for a further act (repropose
// passes).
//
// While it runs, the run id is in the chapter abort registry (an abort of the
// run id, or of its batch, reaches the provider call) and, for a batch run,
// in the batch's in-flight set; both are released on every way out. Progress
// goes out as "native-chapter-production-progress" events through the given
// sink; a provider retry during the act reports through the provider's
// production progress scope. Keys never pass through here: the stored act
// request has none, and the provider call attaches them from the credential
// store.
//
// Runs on the caller's thread and blocks it for the provider calls; holds no
// lock across them.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/orchestrator/production_progress.hpp"

namespace talmosk::production_graph {

// The act request with its compiled bundle, and that bundle.
struct RecoveredActCompile {
  core::Json request;
  core::Json bundle;
};

// Returns the request unchanged with a copy of its `precompiledProduction`
// when that is an object; otherwise compiles the stored session's state with
// {task, request} as the production request and attaches the bundle (a
// request that is not an object becomes {"precompiledProduction": bundle}).
// Nothing is stored. Errors: "sessionId is required for graph act compile
// recovery.", the row reader's text, "Design session not found: <id>",
// "Design session state is not production graph state.", the invalidation
// lookup's text, the compile's text, "compile_production did not return a
// production artifact for graph act.".
core::Result<RecoveredActCompile> recover_act_request_compile(db::AppDb& db, std::string_view session_id,
                                                              std::string_view task, core::Json act_request);

// The pass over one deferred act step result. Answers the last finalize
// result unchanged, or {ok: false, error: "Design production cancelled.",
// state} when the act was aborted after it returned; errors pass unchanged
// (the refusals, the recovery's, the act's such as "Native provider request
// aborted.", the finalize's). Without `progress` no event is sent.
core::Result<core::Json> run_design_production_act_with_provider(db::AppDb& db,
                                                                 const std::optional<ProductionProgressSink>& progress,
                                                                 const core::Json& step_result);

}  // namespace talmosk::production_graph
