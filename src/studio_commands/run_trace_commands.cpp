/*
 * Lists a project's run traces. The store query gets the page's limit, or kDefaultRunTraceLimit
 * when none is given, and its rows or error text become the reply.
 */
#include "studio_commands/run_trace_commands.hpp"

#include "db/run_traces.hpp"

namespace talmosk::studio_commands {

core::Result<core::Json> list_run_traces(db::AppDb& db, std::string_view project_id,
                                         std::optional<std::int64_t> limit) {
  auto traces = db::query_run_traces(db, project_id, limit.value_or(kDefaultRunTraceLimit));
  if (!traces) return core::fail(traces.error());
  return core::Json{{"success", true}, {"traces", std::move(*traces)}};
}

}  // namespace talmosk::studio_commands
