// The one live trace pipeline of the process: set up once at start-up from
// the environment (not at all, OTLP over HTTP in batches, or one JSON line
// per span on standard output), kept until exit, and shut down then.
//
// While it runs, the provider-call spans ("gen_ai.client.inference", kind
// client) are live: each gets random ids and real times and is exported
// under the instrumentation scope "tal-mosk-studio".
#pragma once

#include <memory>
#include <vector>

#include "core/log_record.hpp"
#include "core/result.hpp"
#include "telemetry/otel_pipeline.hpp"

namespace talmosk::telemetry {

// The resource of the pipeline: the attributes of OTEL_RESOURCE_ATTRIBUTES,
// then `service.name` (resolve_otel_service_name) and, when set,
// `otel.semconv.stability.opt_in` laid over them, then the variable's
// attributes laid over once more, so a key given there wins. Order: first
// appearance.
std::vector<OtlpAttribute> build_otel_resource();

// Start-up's first step; once per process (later calls succeed and change
// nothing). With the export mode off nothing is installed. Otherwise builds
// the provider (OTLP: batch processor over the HTTP exporter; stdout: each
// span printed as it ends) and makes the provider-call spans live. Error:
// "OTLP span exporter: <text>" when the exporter cannot be built; the
// process then runs without export.
core::Result<void> init_otel_tracing();

// The bridge from log records to the live spans, which init_otel_tracing
// installs: a warning or an error logged while a provider-call span is open
// on the same thread becomes an event of that span, named by the record's
// text and carrying "level", "target" and the record's fields. Texts are
// redacted as run metadata is before it leaves the database (a field under a
// sensitive key is "[redacted]", any text is cut after 512 bytes). Infos are
// left out. Process-wide, any thread.
core::LogRecordObserver& log_record_span_events();

// The installed provider; null while unset or off. Any thread.
std::shared_ptr<TracerProvider> process_tracer_provider();

// Exit: stops the live provider-call spans and shuts the provider down,
// exporting what is queued. Errors are not reported; once.
void shutdown_otel_tracing();

}  // namespace talmosk::telemetry
