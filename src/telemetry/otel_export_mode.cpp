/*
 * Derives the live trace export mode, and a status report of the telemetry environment switches,
 * from the process environment. The environment is read anew on every call, with nothing cached.
 * resolve_otel_export_mode applies a fixed precedence, and both get_otel_export_status and the
 * graph network export rely on it.
 */
#include "telemetry/otel_export_mode.hpp"

#include <array>
#include <optional>

#include "core/env.hpp"
#include "core/unicode.hpp"
#include "telemetry/commands.hpp"
#include "telemetry/graph_trace_file.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

// Matched exactly after trimming, so "Yes" and "True" are not truthy.
constexpr std::array<std::string_view, 5> kTruthyEnvValues{"1", "yes", "YES", "true", "TRUE"};

// Compared ignoring ASCII case: "FALSE" or "0" turns export off, but "no" does not.
bool tal_mosk_export_explicit_off() {
  return env_value_equals_ignore_case("TAL_MOSK_OTEL_EXPORT", "0") ||
         env_value_equals_ignore_case("TAL_MOSK_OTEL_EXPORT", "false");
}

bool otlp_endpoint_set() {
  return core::read_env_text("OTEL_EXPORTER_OTLP_ENDPOINT").has_value() ||
         core::read_env_text("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT").has_value();
}

}  // namespace

bool graph_network_export_switched_off() {
  return env_value_equals_ignore_case("TAL_MOSK_OTEL_GRAPH_NETWORK", "0") ||
         env_value_equals_ignore_case("TAL_MOSK_OTEL_GRAPH_NETWORK", "false");
}

std::optional<std::string> read_semconv_stability_opt_in() {
  auto value = core::read_env_text("OTEL_SEMCONV_STABILITY_OPT_IN");
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

std::string_view otel_export_mode_name(OtelExportMode mode) {
  switch (mode) {
    case OtelExportMode::Otlp:
      return "otlp";
    case OtelExportMode::Stdout:
      return "stdout";
    case OtelExportMode::Off:
      // Off and any value outside the enum both end in "off".
      break;
  }
  return "off";
}

bool env_flag_is_truthy(const char* name) {
  const auto value = core::read_env_text(name);
  if (!value) return false;
  const std::string_view trimmed = core::trim_white_space(*value);
  for (std::string_view truthy : kTruthyEnvValues) {
    if (trimmed == truthy) return true;
  }
  return false;
}

bool env_value_equals_ignore_case(const char* name, std::string_view expected) {
  const auto value = core::read_env_text(name);
  return value && core::equals_ignoring_ascii_case(*value, expected);
}

OtelExportMode resolve_otel_export_mode() {
  // Precedence: OTEL_SDK_DISABLED wins over everything. Next comes an explicit
  // TAL_MOSK_OTEL_EXPORT off, then an endpoint or a truthy TAL_MOSK_OTEL_EXPORT (both give OTLP),
  // then a stdout or console exporter. Example: an endpoint plus OTEL_TRACES_EXPORTER=console
  // gives OTLP.
  if (env_flag_is_truthy("OTEL_SDK_DISABLED")) return OtelExportMode::Off;
  if (tal_mosk_export_explicit_off()) return OtelExportMode::Off;
  if (otlp_endpoint_set()) return OtelExportMode::Otlp;
  if (env_flag_is_truthy("TAL_MOSK_OTEL_EXPORT")) return OtelExportMode::Otlp;
  if (const auto exporter = core::read_env_text("OTEL_TRACES_EXPORTER")) {
    const std::string_view trimmed = core::trim_white_space(*exporter);
    if (trimmed == "stdout" || trimmed == "console") return OtelExportMode::Stdout;
  }
  // An unset OTEL_TRACES_EXPORTER, or any other value, leaves export off.
  return OtelExportMode::Off;
}

std::string resolve_otel_service_name() {
  return core::read_env_text("OTEL_SERVICE_NAME").value_or(std::string(kDefaultOtelServiceName));
}

Json get_otel_export_status() {
  const OtelExportMode mode = resolve_otel_export_mode();
  const auto trace_file = read_graph_trace_file_path();
  // graphNetworkExportEnabled repeats the first two checks of the network re-emission, but not
  // whether a pipeline is running.
  const bool network_mode_on = resolve_otel_export_mode() != OtelExportMode::Off;
  // otlpEndpointConfigured is also true when TAL_MOSK_OTEL_EXPORT is truthy with no endpoint
  // variable set.
  return Json{{"mode", otel_export_mode_name(mode)},
              {"enabled", mode != OtelExportMode::Off},
              {"serviceName", resolve_otel_service_name()},
              {"otlpEndpointConfigured", otlp_endpoint_set() || env_flag_is_truthy("TAL_MOSK_OTEL_EXPORT")},
              {"semconvStabilityOptIn", core::text_or_null(read_semconv_stability_opt_in())},
              {"sdkDisabled", env_flag_is_truthy("OTEL_SDK_DISABLED")},
              {"talMoskExportExplicitOff", tal_mosk_export_explicit_off()},
              {"graphTraceFileConfigured", trace_file.has_value()},
              {"graphTraceFilePath", core::text_or_null(trace_file)},
              {"graphNetworkExportEnabled", network_mode_on && !graph_network_export_switched_off()}};
}

Json get_otel_export_status_command() {
  Json status = get_otel_export_status();
  // Added after the status is built, so the command reply carries "success" alongside every status
  // field.
  status["success"] = true;
  return status;
}

}  // namespace talmosk::telemetry
