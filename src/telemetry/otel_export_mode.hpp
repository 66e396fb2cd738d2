// Whether and how live traces are exported, decided from the environment
// alone and read afresh on every call: not at all, to an OTLP collector, or
// printed to standard output; the service name; and the export status object
// the settings page shows. A value that is not valid UTF-8 counts as unset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::telemetry {

enum class OtelExportMode { Off, Otlp, Stdout };

inline constexpr std::string_view kDefaultOtelServiceName = "tal-mosk-studio";

// "off", "otlp" or "stdout".
std::string_view otel_export_mode_name(OtelExportMode mode);

// True when `name` is set and its trimmed value is exactly "1", "yes", "YES",
// "true" or "TRUE".
bool env_flag_is_truthy(const char* name);

// True when `name` is set and its untrimmed value equals `expected` with
// ASCII letters compared without case.
bool env_value_equals_ignore_case(const char* name, std::string_view expected);

// The first rule that applies: OTEL_SDK_DISABLED truthy, off;
// TAL_MOSK_OTEL_EXPORT "0" or "false", off; either OTLP endpoint variable set
// (even empty), otlp; TAL_MOSK_OTEL_EXPORT truthy, otlp; OTEL_TRACES_EXPORTER
// trimmed "stdout" or "console", stdout; otherwise off.
OtelExportMode resolve_otel_export_mode();

// TAL_MOSK_OTEL_GRAPH_NETWORK equals "0" or "false" (ASCII case-insensitive,
// untrimmed): stored runs are not re-emitted as live spans.
bool graph_network_export_switched_off();

// OTEL_SEMCONV_STABILITY_OPT_IN untrimmed, when its trimmed value is not empty.
std::optional<std::string> read_semconv_stability_opt_in();

// OTEL_SERVICE_NAME as given when set, else "tal-mosk-studio".
std::string resolve_otel_service_name();

// The export status as the environment asks for it now (not what start-up
// managed to build): `mode`, `enabled`, `serviceName`,
// `otlpEndpointConfigured`, `semconvStabilityOptIn`, `sdkDisabled`,
// `talMoskExportExplicitOff`, `graphTraceFileConfigured`,
// `graphTraceFilePath` and `graphNetworkExportEnabled`. Never fails.
core::Json get_otel_export_status();

}  // namespace talmosk::telemetry
