// Reading a span of a stored OTLP/JSON run-trace document back into the live
// span form, with its stored ids, times, kind and attributes, so a finished
// run can be re-emitted through the trace pipeline. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "telemetry/otlp_protobuf.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {

// The trimmed string when `value` is a string that is not blank; else none.
std::optional<std::string> non_blank_json_string(const core::Json* value);

// Exactly 16 hexadecimal digits (either case) as 8 bytes; else the error
// "graph trace network export: invalid spanId <text>".
core::Result<OtlpSpanId> parse_span_id_hex(const std::string& text);

// Decimal nanoseconds since the Unix epoch (an optional leading "+"), as a
// point on the system clock. Errors name the text and why it was refused.
core::Result<core::SystemTime> parse_unix_nano_time(const std::string& text);

// Each element of an `attributes` array that reads as a typed attribute, in
// order; nothing for a missing value or one that is not an array.
std::vector<OtlpAttribute> read_stored_span_attributes(const core::Json* attributes);

// One stored span, its fields checked in the order name, traceId, spanId,
// start, end, kind, attributes, parentSpanId; the first failure is the error.
core::Result<OtlpSpanData> read_stored_otlp_span(const core::Json& span);

// A span of a run's export form as read_stored_otlp_span reads the same span
// of the run's document, without the document being written: the same
// fields and errors (times past the clock's range), counts past the signed
// 64-bit range left out as that reader leaves them out.
core::Result<OtlpSpanData> read_run_trace_span(const RunTraceOtlpExport& run, const RunTraceOtlpSpan& span);

}  // namespace talmosk::telemetry
