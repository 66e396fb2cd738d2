/*
 * Bodies of the run-trace workspace commands. Each wraps a db helper's result in a {"success":
 * true, ...} answer or passes its error on. internal_run_retrieve_enabled is the shared gate: it
 * checks the environment variable first, then the app setting. The export and the bundle command
 * check it before touching the database; listing and purging are not gated.
 */
#include "telemetry/run_trace_commands.hpp"

#include "core/env.hpp"
#include "core/unicode.hpp"
#include "db/app_settings.hpp"
#include "db/run_traces.hpp"
#include "runtime/worker_calls.hpp"
#include "runtime/worker_locate.hpp"
#include "telemetry/commands.hpp"
#include "telemetry/dev_telemetry_state.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::telemetry {

core::Result<core::Json> list_run_traces(db::AppDb& db, std::string_view project_id,
                                         std::optional<std::int64_t> limit) {
  // The limit is passed to the query as given; only its absence is replaced here.
  auto traces = db::query_run_traces(db, project_id, limit.value_or(kDefaultRunTraceLimit));
  if (!traces) return core::fail(traces.error());
  return core::Json{{"success", true}, {"traces", std::move(*traces)}};
}

// For example, " TRUE " trims and lowers to "true" and enables retrieval. "0" or "yes" fall
// through to the setting, so the variable can turn retrieval on but never off.
bool internal_run_retrieve_enabled(db::AppDb& db) {
  const auto flag = core::read_env_text("TAL_MOSK_INTERNAL_RETRIEVE");
  if (flag) {
    const std::string value = core::to_lower_full(core::trim_white_space(*flag));
    if (value == "1" || value == "true") return true;
  }
  return db::is_debug_full_run_traces_enabled(db);
}

core::Result<core::Json> purge_debug_run_traces_command(db::AppDb& db) {
  // The debug metadata is stripped first; if that fails, the outbox is left untouched.
  auto purged = db::strip_run_trace_debug_metadata(db);
  if (!purged) return core::fail(purged.error());
  const auto dropped = delete_pending_rich_dev_telemetry(db);
  // A failed outbox delete does not fail the command; its count is reported as 0.
  return core::Json{{"success", true}, {"purged", *purged}, {"l2OutboxPurged", dropped.value_or(0)}};
}

core::Result<core::Json> export_dev_traces_for_corpus_command(db::AppDb& db, std::string_view project_id,
                                                              std::optional<core::Json> filters,
                                                              std::optional<std::int64_t> limit) {
  if (!internal_run_retrieve_enabled(db)) return core::fail(std::string(kDevTraceExportDisabled));
  auto traces = db::query_run_traces(db, project_id, limit.value_or(kDefaultCorpusTraceLimit));
  if (!traces) return core::fail(traces.error());
  core::Json params = {{"traces", std::move(*traces)},
                       {"filters", filters && !filters->is_null() ? std::move(*filters) : core::Json::object()}};
  // The worker's answer, or its failure, is returned as the command's result.
  return runtime::call_backend_worker_async(runtime::worker_methods::kExportDevTracesForCorpus, std::move(params));
}

}  // namespace talmosk::telemetry
