// Studio workspace commands over the stored run traces: the list of a
// project's recent runs, the purge of their debug payloads, and the export of
// a project's traces to the back-end worker's developer corpus.
//
// Bodies only: the shell reads the arguments and answers the page. They
// borrow the AppDb handle and take its lock for each database step only, so
// the purge's two steps are not one transaction. The export calls the worker
// and must run on a task thread; the others may run on any thread.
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
// Traces handed to the corpus export when the page gives no limit.
inline constexpr std::int64_t kDefaultCorpusTraceLimit = 200;

inline constexpr std::string_view kDevTraceExportDisabled =
    "Dev trace export is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces in App settings.";

// {"success": true, "traces": [...]}: the project's traces, newest update
// first, at most `limit` of them (50 when absent; a negative limit lists
// every trace, 0 none). A database failure is its text.
core::Result<core::Json> list_run_traces(db::AppDb& db, std::string_view project_id,
                                         std::optional<std::int64_t> limit);

// Whether full run traces may leave the database for internal retrieval:
// TAL_MOSK_INTERNAL_RETRIEVE, trimmed, "1" or "true" in any case; otherwise
// the debug_full_run_traces app setting.
bool internal_run_retrieve_enabled(db::AppDb& db);

// {"success": true, "purged", "l2OutboxPurged"}: strips the debug payloads
// from every stored trace (purged: the traces rewritten), then drops the
// developer telemetry envelopes still waiting with rich traces. The rewrite's
// failure is the answer; the outbox step's failure counts as 0 dropped.
core::Result<core::Json> purge_debug_run_traces_command(db::AppDb& db);

// Refuses with kDevTraceExportDisabled (reading nothing) unless internal
// retrieval is enabled; then sends the project's newest traces (at most
// `limit`, 200 when absent, the list's rules otherwise) and `filters` ({}
// when absent or null) to the worker method `export_dev_traces_for_corpus`
// and answers its result unchanged, or its error text unchanged.
core::Result<core::Json> export_dev_traces_for_corpus_command(db::AppDb& db, std::string_view project_id,
                                                              std::optional<core::Json> filters,
                                                              std::optional<std::int64_t> limit);

}  // namespace talmosk::studio_commands
