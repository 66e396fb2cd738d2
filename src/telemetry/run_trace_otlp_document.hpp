// A stored run trace as a self-contained OpenTelemetry trace in the OTLP/JSON
// encoding (schema "tal-mosk.run-trace-otel-export.v1"): one resource, one
// scope, a root span for the run and child spans for its timed graph nodes,
// its provider call and its output harness.
//
// Ids are derived from the run id by SHA-256, so exporting a run again gives
// the same ids; a run carrying a valid live trace id keeps it. Child span
// times are laid out on the root span's time line, not measured.
//
// The run is read once into a typed form (RunTraceOtlpExport); the JSON
// document, its compact text and the live spans of a re-emission are each
// written from that form, so a stored run with both exports on is read and
// laid out only once.
//
// Pure functions of their arguments and the wall clock (read only when the
// record has no usable start time); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "telemetry/otlp_protobuf.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kRunTraceOtelExportSchema = "tal-mosk.run-trace-otel-export.v1";
inline constexpr std::string_view kRunTraceOtelServiceName = "tal-mosk-studio";
inline constexpr std::string_view kRunTraceOtelScopeName = "tal-mosk.run-trace-otel-export";
inline constexpr std::string_view kRunTraceOtelScopeVersion = "1.0.0";
// Where callers find the span list; always an array whose first element is the root span.
inline constexpr std::string_view kRunTraceOtlpSpansPointer = "/resourceSpans/0/scopeSpans/0/spans";

// One span attribute as the document writes it: text ("stringValue"), a
// count ("intValue", its decimal digits as text) or a float ("doubleValue").
// Keys are the exporter's own constants.
struct RunTraceOtlpAttribute {
  std::string_view key;
  std::variant<std::string, std::uint64_t, double> value;
};

// One span of the document. Every span but the root is a child of the root.
struct RunTraceOtlpSpan {
  OtlpSpanId span_id{};
  std::string_view name;
  int kind = 1;  // the OTLP span kind number
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool child = false;
  std::vector<RunTraceOtlpAttribute> attributes;
};

// A run-trace record read into the document's spans. `live_trace_id` is
// true when the record carries a non-blank `otelTraceId` (top level, else in
// `metadata`): its provider calls were traced live under that id.
struct RunTraceOtlpExport {
  OtlpTraceId trace_id{};
  std::vector<RunTraceOtlpSpan> spans;  // the root first
  bool live_trace_id = false;
};

// The typed form of a run-trace record. Any value is accepted: a missing or
// mistyped field takes its default. Never fails.
RunTraceOtlpExport build_run_trace_otlp_export(const core::Json& run_trace);

// The `RunTraceOtlpDocument` of a run-trace record, as a JSON value.
core::Json build_run_trace_otlp_document(const core::Json& run_trace);
core::Json run_trace_otlp_document(const RunTraceOtlpExport& run);

// Appends the compact text of run_trace_otlp_document(run) to `out`: the same
// bytes as core::to_compact_json of it, written without the JSON value.
void append_run_trace_otlp_text(const RunTraceOtlpExport& run, std::string& out);

// {"key": key, "value": {"stringValue": text}}, the text unchanged.
core::Json otlp_string_attribute(std::string_view key, std::string_view text);

// {"key": key, "value": {"intValue": "<decimal digits>"}}.
core::Json otlp_int_attribute(std::string_view key, std::uint64_t count);

// The first `byte_count` bytes of SHA-256 over `seed`, as lower-case hex.
std::string hashed_hex_id(std::string_view seed, std::size_t byte_count);

// Decimal digits of max(ms, 0) x 1,000,000; exact for every 64-bit input.
std::string unix_ms_to_nanos_text(std::int64_t ms);

// A signed 64-bit decimal integer after trimming white space: an optional
// sign and digits, nothing else, within range; otherwise none.
std::optional<std::int64_t> parse_trimmed_i64(std::string_view text);

}  // namespace talmosk::telemetry
