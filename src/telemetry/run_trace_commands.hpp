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

namespace talmosk::telemetry {

// Traces listed when the page gives no limit.
inline constexpr std::int64_t kDefaultRunTraceLimit = 50;
// Traces handed to the corpus export when the page gives no limit.
inline constexpr std::int64_t kDefaultCorpusTraceLimit = 200;

inline constexpr std::string_view kDevTraceExportDisabled =
    "Dev trace export is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces in App settings.";

// Whether full run traces may leave the database for internal retrieval:
// TAL_MOSK_INTERNAL_RETRIEVE, trimmed, "1" or "true" in any case; otherwise
// the debug_full_run_traces app setting.
bool internal_run_retrieve_enabled(db::AppDb& db);

}  // namespace talmosk::telemetry
