/*
 * Re-emits the spans of stored run traces through the process tracer provider, but only when the
 * live export mode and the graph network switch allow it. A raw run JSON is converted to its
 * export form on every call. A stored run instead reuses the shared form that the builder in
 * graph_trace_exporters attached, and the trace-file writer reads that same form.
 */
#include "telemetry/graph_trace_network.hpp"

#include <any>
#include <memory>
#include <string>

#include "telemetry/graph_trace_file.hpp"
#include "telemetry/otel_export_mode.hpp"
#include "telemetry/otel_tracing.hpp"
#include "telemetry/run_trace_otlp_document.hpp"
#include "telemetry/stored_span.hpp"

namespace talmosk::telemetry {

namespace {

// The process pipeline when stored runs are to be re-emitted, else null.
std::shared_ptr<TracerProvider> reemitting_provider() {
  // These checks come before the provider is fetched, so an off mode or a switched-off graph
  // network export returns before the run's form is looked at.
  if (resolve_otel_export_mode() == OtelExportMode::Off) return nullptr;
  if (graph_network_export_switched_off()) return nullptr;
  return process_tracer_provider();
}

core::Result<void> reemit_spans(const RunTraceOtlpExport& run, TracerProvider& provider) {
  for (const RunTraceOtlpSpan& span : run.spans) {
    if (!is_reemitted(run, span)) continue;
    // The first span that cannot be read ends the loop with its error; spans already handed to the
    // provider stay emitted.
    auto live = read_run_trace_span(run, span);
    if (!live) return core::fail(live.error());
    provider.end_span({.scope_name = kRunTraceExportScope, .span = std::move(*live)});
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
  // No stored form, or an empty pointer inside it, means the builder never ran for this run. That
  // is reported as an error, not skipped.
  const auto* form = run.document<SharedRunTraceOtlpExport>();
  if (form == nullptr || *form == nullptr) return core::fail(std::string(kMissingExportForm));
  return reemit_spans(**form, *provider);
}

core::Result<void> reemit_run_trace_spans(const core::Json& run_trace, TracerProvider& provider) {
  return reemit_spans(build_run_trace_otlp_export(run_trace), provider);
}

db::RunTraceExporters graph_trace_exporters() {
  return {.build_document =
              [](const core::Json& run) {
                // Each run is built once and held as a shared pointer to const, so the file thread
                // and the network export read the same form. Its type must match what
                // export_graph_trace_document_network asks for.
                return std::any(std::make_shared<const RunTraceOtlpExport>(build_run_trace_otlp_export(run)));
              },
          .write_file = write_graph_trace_document_line,
          .export_network = export_graph_trace_document_network};
}

}  // namespace talmosk::telemetry
