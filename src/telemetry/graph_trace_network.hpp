// The network export of stored runs: the spans of a run's OTLP/JSON document
// re-emitted, with their stored ids, times, kind and parents, through the
// live trace pipeline under the scope "tal-mosk.run-trace-otel-export".
//
// The recorder calls it while it holds the database lock: re-emitting only
// puts spans on the pipeline's queue (a full queue drops and counts them);
// nothing is sent on this thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/run_traces.hpp"
#include "telemetry/otel_pipeline.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kRunTraceExportScope = "tal-mosk.run-trace-otel-export";

// Nothing while the live export mode is off or TAL_MOSK_OTEL_GRAPH_NETWORK
// is "0" or "false" (any case, untrimmed), or while no pipeline runs;
// otherwise re-emit_run_trace_spans into the process pipeline.
core::Result<void> export_graph_trace_otlp_network(const core::Json& run_trace);
// The same for a stored run, its export form built (or taken when already
// built) only when the spans will be re-emitted.
core::Result<void> export_graph_trace_document_network(db::RunTraceDocument& run);

// Every span of extract_run_trace_otlp_spans, in order, read as
// read_stored_otlp_span reads it (read_run_trace_span) and handed to
// `provider`; the first span that cannot be read ends the export with its
// error, the spans before it stay emitted.
core::Result<void> reemit_run_trace_spans(const core::Json& run_trace, TracerProvider& provider);

// The exporters start-up installs with db::set_run_trace_exporters: the
// trace-file line and the network re-emission, sharing one build of each
// stored run's export form.
db::RunTraceExporters graph_trace_exporters();

}  // namespace talmosk::telemetry
