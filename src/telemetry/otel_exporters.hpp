// The two span exporters of the live trace pipeline: one line of JSON per
// span on standard output, and OTLP over HTTP (a protobuf
// `ExportTraceServiceRequest` per instrumentation scope, posted as
// "application/x-protobuf" through the provider HTTP client).
//
// The OTLP exporter takes its endpoint, headers and time limit from the
// standard variables: OTEL_EXPORTER_OTLP_TRACES_ENDPOINT as given, else
// OTEL_EXPORTER_OTLP_ENDPOINT + "/v1/traces", else
// http://localhost:4318/v1/traces; OTEL_EXPORTER_OTLP_TRACES_HEADERS else
// OTEL_EXPORTER_OTLP_HEADERS ("name=value" pairs, comma separated, values
// percent-decoded); OTEL_EXPORTER_OTLP_TRACES_TIMEOUT else
// OTEL_EXPORTER_OTLP_TIMEOUT in milliseconds (10 s). Header values and the
// endpoint (which may hold user info) appear in no error or log text.
//
// A post the collector could not take for now (no answer, a dropped
// connection, HTTP 429 or any 5xx) is sent again after a backoff that
// doubles from attempt to attempt, up to a bounded number of attempts; any
// other refusal is final. Each scope's request is posted even when another
// scope's failed, so one refused request loses no span of another. Once the
// provider shuts down, an export waiting to retry gives up at once and later
// posts are tried once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "telemetry/otel_pipeline.hpp"

namespace talmosk::telemetry {

// "name=value" pairs separated by commas, both sides trimmed and
// percent-decoded, empty entries skipped; an entry without "=" or with an
// empty name is left out and flagged.
struct OtelKeyValueList {
  std::vector<std::pair<std::string, std::string>> entries;
  bool had_invalid_entry = false;
};
OtelKeyValueList parse_otel_key_value_list(std::string_view text);

// How often and how soon a post is sent again.
struct OtlpRetryPolicy {
  int max_attempts = 5;
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{8000};
};

struct OtlpHttpSettings {
  std::string endpoint;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{10000};
  OtlpRetryPolicy retry{};
};

// Whether a post answered `status` may succeed when sent again: 429 and 5xx.
bool is_retryable_otlp_status(long status);

// The settings from the environment, read now. Errors: a header entry
// without "=" or with an empty name ("invalid OTEL_EXPORTER_OTLP_HEADERS
// entry"), an endpoint that is not an http or https URL.
core::Result<OtlpHttpSettings> read_otlp_http_settings();

// Writes each span as one compact JSON line to standard output.
std::unique_ptr<SpanExporter> make_stdout_span_exporter();

// Posts to settings.endpoint with at most `time_limit` per request (the
// smaller of the exporter's and the batch export's limits). A transport
// failure or a status outside 2xx is the export's error.
core::Result<std::unique_ptr<SpanExporter>> make_otlp_http_span_exporter(const OtlpHttpSettings& settings,
                                                                         std::chrono::milliseconds time_limit);

}  // namespace talmosk::telemetry
