// Studio workspace command that lists a project's run traces.
//
// Body only: the shell reads the arguments and answers the page. It borrows
// the AppDb handle and takes its lock for its own query only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::studio_commands {

// Traces listed when the page gives no limit.
inline constexpr std::int64_t kDefaultRunTraceLimit = 50;

// {"success": true, "traces": [...]}: the project's traces, newest update
// first, at most `limit` of them (50 when absent; a negative limit lists
// every trace, 0 none). A database failure is its text.
core::Result<core::Json> list_run_traces(db::AppDb& db, std::string_view project_id,
                                         std::optional<std::int64_t> limit);

}  // namespace talmosk::studio_commands
