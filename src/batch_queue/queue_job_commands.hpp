// Batch queue commands on the stored queue jobs: list, upsert, cancel the
// queued ones, clear the finished ones, put interrupted ones back, and the
// refusal of the two retired commands that ran jobs in the back end.
//
// They belong to the batch queue module and live here until that module
// has a folder of its own. Bodies only: the shell reads the arguments and
// answers the page. Project ids are used exactly as given (no trimming).
// Each database step takes the AppDb lock for its own statement only, so
// another command may run between two steps of one command; the steps of one
// command are not a transaction. Any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::batch_queue {

inline constexpr std::string_view kLegacyQueueExecutionRefusal =
    "Legacy queue AI execution is disabled. Use queue_prepare_batch plus the renderer runChapterProduction "
    "pipeline so chapter proposals, revise baselines, and translate memory gates stay consistent.";

// {"success": false, "error": kLegacyQueueExecutionRefusal}: running queue
// jobs in the back end is retired; nothing is read or written.
core::Json refuse_legacy_queue_execution();

}  // namespace talmosk::batch_queue
