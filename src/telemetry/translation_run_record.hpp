// The run record of a translation-style provider run (translation, revision,
// summary): the run contract readers, the recorder that turns a run's
// request and result into one run_traces row, and the wrapper that hands the
// recorded run id back inside the result.
//
// The recorder reads the request and the result without changing them and
// stores no key: it copies only the model choice of the settings, never the
// settings themselves. Each database step takes the AppDb lock for its own
// statements only; no lock spans the whole record. Any thread that does not
// hold a DbLock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "telemetry/run_contract.hpp"

namespace talmosk::telemetry {

// Records one run under `task`: status from `ok` and the harness findings,
// the summary metadata (or the full debug form when debug_full_run_traces is
// on) with durationMs (negative → 0), the run contract's versions with the
// translation defaults; then the developer telemetry hook (a failure is one
// stderr line) and the chapter's review issues when the result lists some.
// Answers {"runId"}; errors: the store's text, or the review-issue step's.
core::Result<core::Json> record_translation_run_trace(db::AppDb& db, const core::Json& request,
                                                      const core::Json& result, std::string_view task,
                                                      std::optional<std::int64_t> duration_ms);

// Records `payload.request` (or the payload itself) with `result` under the
// task "summarize". Never fails: an object result comes back without
// reviewIssues and with the recorded runId (unchanged when the record
// failed); any other result comes back as it is.
core::Json record_translation_request_run(db::AppDb& db, core::Json payload, const core::Json& result,
                                          std::int64_t duration_ms);

}  // namespace talmosk::telemetry
