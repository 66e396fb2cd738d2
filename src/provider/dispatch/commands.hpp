// The command bodies of provider dispatch: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

// Sets the abort flag of the native chapter production run `run_id` in the
// process-wide registry (runtime::abort_chapter_production_run) and answers
// {"success": true, "runId", "aborted": true}; never fails.
core::Json abort_native_chapter_production_command(std::string_view run_id);

}  // namespace talmosk::provider
