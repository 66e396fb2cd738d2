// The command body of the chapter summary: the function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Runs on a
// task thread (the shell's asynchronous arm).
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::memory_graph {

// With the in-process provider path switched off: {"ok": false, "error":
// telemetry::kNativeProviderHttpDisabledText}, no call and no record. Otherwise the
// request prepared with the project's documents, then the memory graph:
// {ok, translation, provider, runId} or {ok: false, error, runId}. Errors: a
// project document's text, the credential store's text.
core::Result<core::Json> ai_summarize(db::AppDb& db, const core::Json& request);

}  // namespace talmosk::memory_graph
