#include "telemetry/graph_trace_network.hpp"

#include "telemetry/graph_trace_file.hpp"
#include "telemetry/otel_export_mode.hpp"
#include "telemetry/otel_tracing.hpp"
#include "telemetry/run_trace_otlp_document.hpp"
#include "telemetry/stored_span.hpp"

namespace talmosk::telemetry {

namespace {

// The process pipeline when stored runs are to be re-emitted, else null.
std::shared_ptr<TracerProvider> reemitting_provider() {
  if (resolve_otel_export_mode() == OtelExportMode::Off) return nullptr;
  if (graph_network_export_switched_off()) return nullptr;
  return process_tracer_provider();
}

core::Result<void> reemit_spans(const std::vector<const core::Json*>& spans, TracerProvider& provider) {
  for (const core::Json* stored : spans) {
    auto span = read_stored_otlp_span(*stored);
    if (!span) return core::fail(span.error());
    provider.end_span({.scope_name = std::string(kRunTraceExportScope), .span = std::move(*span)});
  }
  return {};
}

}  // namespace

core::Result<void> export_graph_trace_otlp_network(const core::Json& run_trace) {
  const auto provider = reemitting_provider();
  if (!provider) return {};
  return reemit_run_trace_spans(run_trace, *provider);
}

core::Result<void> export_graph_trace_document_network(db::RunTraceDocument& run) {
  const auto provider = reemitting_provider();
  if (!provider) return {};
  return reemit_spans(otlp_spans_of_document(run.run(), run.document()), *provider);
}

core::Result<void> reemit_run_trace_spans(const core::Json& run_trace, TracerProvider& provider) {
  const core::Json document = build_run_trace_otlp_document(run_trace);
  return reemit_spans(otlp_spans_of_document(run_trace, document), provider);
}

db::RunTraceExporters graph_trace_exporters() {
  return {.build_document = build_run_trace_otlp_document,
          .write_file = write_graph_trace_document_line,
          .export_network = export_graph_trace_document_network};
}

}  // namespace talmosk::telemetry
