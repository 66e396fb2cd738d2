#include "telemetry/graph_trace_network.hpp"

#include "telemetry/graph_trace_file.hpp"
#include "telemetry/otel_export_mode.hpp"
#include "telemetry/otel_tracing.hpp"
#include "telemetry/stored_span.hpp"

namespace talmosk::telemetry {

core::Result<void> export_graph_trace_otlp_network(const core::Json& run_trace) {
  if (resolve_otel_export_mode() == OtelExportMode::Off) return {};
  if (graph_network_export_switched_off()) return {};
  const auto provider = process_tracer_provider();
  if (!provider) return {};
  return reemit_run_trace_spans(run_trace, *provider);
}

core::Result<void> reemit_run_trace_spans(const core::Json& run_trace, TracerProvider& provider) {
  for (const core::Json& stored : extract_run_trace_otlp_spans(run_trace)) {
    auto span = read_stored_otlp_span(stored);
    if (!span) return core::fail(span.error());
    provider.end_span({.scope_name = std::string(kRunTraceExportScope), .span = std::move(*span)});
  }
  return {};
}

}  // namespace talmosk::telemetry
