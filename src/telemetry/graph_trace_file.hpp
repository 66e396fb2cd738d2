// The trace-file export of stored runs: each run trace appended as one line
// of compact OTLP/JSON to the file that TAL_MOSK_OTEL_GRAPH_TRACE_FILE names,
// and the span list that a re-emission of the run starts from.
//
// The recorder calls the export while it holds the database lock, so lines
// are queued whole and in the order the runs were stored.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/run_traces.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {

// The trimmed value of TAL_MOSK_OTEL_GRAPH_TRACE_FILE; none when unset, not
// valid UTF-8 or blank. Read afresh on every call.
std::optional<std::string> read_graph_trace_file_path();

// Appends the run's OTLP/JSON document and a line feed to the trace file,
// creating it when missing, after every line already queued; does nothing
// without a configured path. Errors:
// "graph trace OTLP file open failed (<path>): ..." and
// "graph trace OTLP file write failed (<path>): ...".
core::Result<void> write_graph_trace_otlp_file(const core::Json& run_trace);
// The same for a stored run, its export form built (or taken when already
// built) only when a path is configured. The line is laid out and written by
// the file export's own thread, in the order of the calls, to the file the
// path names when it is written; a failure then goes to standard
// error with the prefix "graph trace OTLP export failed: ". After
// shutdown_graph_trace_file it is written at once and its failure answered.
core::Result<void> write_graph_trace_document_line(db::RunTraceDocument& run);

// Returns once every line queued before the call is in its file (or failed).
void flush_graph_trace_file();
// Writes the queued lines and ends the file export's thread (the exit hook).
void shutdown_graph_trace_file();

// The spans of the run's OTLP/JSON document, in order. When the run carries a
// live trace id (a non-blank `otelTraceId`, top level first, else in
// `metadata`), its provider calls were traced live under that id, so the
// "gen_ai.client.inference" spans are left out.
std::vector<core::Json> extract_run_trace_otlp_spans(const core::Json& run_trace);
// Whether `span` of `run` is one of those spans (not left out).
bool is_reemitted(const RunTraceOtlpExport& run, const RunTraceOtlpSpan& span);

// A stored run's export form as graph_trace_exporters builds it: shared, so
// the trace file's thread can lay the run's line out after the recorder has
// moved on.
using SharedRunTraceOtlpExport = std::shared_ptr<const RunTraceOtlpExport>;

// The error of an export whose stored run has no export form: the exporters
// were installed without their builder.
inline constexpr std::string_view kMissingExportForm = "graph trace export: the run's export form was not built";

}  // namespace talmosk::telemetry
