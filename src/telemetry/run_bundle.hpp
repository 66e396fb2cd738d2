// The run bundle: everything a developer needs to debug one stored run (its
// row, its metadata with sensitive values blanked, a harness summary, the
// performance summary, the run as an OTLP/JSON document, the redacted
// harness record when debug full run traces are on, and a query for an
// OpenTelemetry collector). Built on demand, in memory; nothing is written.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kRunRetrieveDisabled =
    "Internal run retrieve is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces in App settings.";

// {"issueCount", "warningCount", "error"} copied from `metadata` (null when
// absent or when it is not an object) and "hasDebugPayload": whether it has
// a member "harness", null included.
core::Json summarize_run_harness_for_bundle(const core::Json& metadata);

// The bundle of a run-trace row as get_run_trace answers it; `debug_full`
// is the debug_full_run_traces setting. Pure.
core::Json build_run_bundle(const core::Json& row, bool debug_full);

}  // namespace talmosk::telemetry
