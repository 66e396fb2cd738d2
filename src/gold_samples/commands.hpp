// The command bodies of the gold-sample family: each function is the body of
// the command of the same name in shell/commands/commands.tsv. Each runs the
// gold-sample dispatcher (db/gold_sample_bridge.hpp) on the blocking pool and
// waits for it; a reply comes back unchanged, an error string rejects the
// invocation, and a task that cannot complete answers "Background task
// failed: <reason>". Bodies keep no state and may run on any thread.
#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::gold_samples {

// The warehouse status: {ready: true, schema, warehousePath, version?} or
// {ready: false, reason}.
core::Result<core::Json> gold_sample_status_command();

// One page of curated samples; `request` is passed on as it is.
core::Result<core::Json> gold_sample_search_command(const core::Json& request);

// {record: record or null}; `id` is passed untrimmed (the dispatcher trims).
core::Result<core::Json> gold_sample_get_command(const std::string& id);

}  // namespace talmosk::gold_samples
