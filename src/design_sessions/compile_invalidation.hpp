// The compile invalidation of a design session: after project material that
// a compile reads was saved, the stored state drops its compiled caches and
// records a raised invalidation generation, so that a run still going for
// the session clears its own copy before its next node; the project's read
// caches are invalidated in the background.
//
// The generation lives in the production core's one process-wide map
// (raise_compile_graph_invalidation_generation), behind its own lock, never
// held with the database lock. Any thread.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::design_sessions {

// true when the caches were cleared and the state saved; false for a blank id
// and for a completed or cancelled session (nothing changes). Errors:
// "Design session not found: <id>", "Design session state is not production
// graph state.", the store's and the save's texts.
core::Result<bool> invalidate_design_session_compile(db::AppDb& db, std::string_view session_id);

}  // namespace talmosk::design_sessions
