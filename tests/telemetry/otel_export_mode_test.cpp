// The export mode, service name and status object, read from the environment.
#include "telemetry/otel_export_mode.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "support/temp_dir.hpp"

namespace talmosk::telemetry {
namespace otel_export_mode_test {

using core::Json;
using testing::ScopedEnv;

// Every variable the mode and status rules read; each test unsets them all so none leaks in from
// the host.
constexpr const char* kOtelVariables[] = {
    "OTEL_SDK_DISABLED",           "TAL_MOSK_OTEL_EXPORT",          "OTEL_EXPORTER_OTLP_ENDPOINT",
    "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_TRACES_EXPORTER", "OTEL_SERVICE_NAME",
    "OTEL_SEMCONV_STABILITY_OPT_IN", "TAL_MOSK_OTEL_GRAPH_TRACE_FILE", "TAL_MOSK_OTEL_GRAPH_NETWORK"};

// Every variable of the rules unset, then the given ones set.
class OtelEnvironment {
 public:
  // One scoped override per listed name: set to the given value, or unset when the map lacks it;
  // names outside the list are ignored.
  explicit OtelEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kOtelVariables) {
      const auto found = values.find(name);
      scoped_.push_back(std::make_unique<ScopedEnv>(
          name, found == values.end() ? std::nullopt : std::optional<std::string>(found->second)));
    }
  }

 private:
  // Held until the environment object is destroyed, which ends every override at once.
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

// Cases pin the rules: a trimmed, lowercase "true" in OTEL_SDK_DISABLED forces off; "FALSE" in
// TAL_MOSK_OTEL_EXPORT forces off but the untrimmed " 0" does not; any OTLP endpoint, even empty,
// selects otlp and beats stdout; "yes" turns export on but "Yes" does not; a trimmed "console" or
// "stdout", case-sensitive, selects stdout; a value that is not valid UTF-8 counts as unset.
TEST(OtelExportMode, FirstRuleThatAppliesDecides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* mode;
  };
  const Case cases[] = {
      {"nothing set", {}, "off"},
      {"empty endpoint still counts", {{"OTEL_EXPORTER_OTLP_ENDPOINT", ""}}, "otlp"},
      {"traces endpoint", {{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://127.0.0.1:1/v1/traces"}}, "otlp"},
      {"sdk disabled wins", {{"OTEL_SDK_DISABLED", " true "}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "x"}}, "off"},
      {"sdk disabled only when truthy", {{"OTEL_SDK_DISABLED", "True"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "x"}}, "otlp"},
      {"explicit off FALSE", {{"TAL_MOSK_OTEL_EXPORT", "FALSE"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "x"}}, "off"},
      {"explicit off is untrimmed", {{"TAL_MOSK_OTEL_EXPORT", " 0"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "x"}}, "otlp"},
      {"explicit on", {{"TAL_MOSK_OTEL_EXPORT", "yes"}}, "otlp"},
      {"not truthy", {{"TAL_MOSK_OTEL_EXPORT", "Yes"}}, "off"},
      {"console", {{"OTEL_TRACES_EXPORTER", " console "}}, "stdout"},
      {"stdout is case-sensitive", {{"OTEL_TRACES_EXPORTER", "STDOUT"}}, "off"},
      {"endpoint beats stdout", {{"OTEL_TRACES_EXPORTER", "stdout"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "x"}}, "otlp"},
      {"invalid UTF-8 is unset", {{"OTEL_EXPORTER_OTLP_ENDPOINT", "\xff"}}, "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OtelEnvironment env(c.env);
    EXPECT_EQ(otel_export_mode_name(resolve_otel_export_mode()), c.mode);
  }
}

// Unset, the service name defaults to "tal-mosk-studio"; a set one is reported untrimmed, even
// when empty. The opt-in is untrimmed too but blank becomes null, while the trace-file path is
// trimmed.
TEST(OtelExportMode, StatusReportsWhatTheEnvironmentAsks) {
  {
    const OtelEnvironment env({});
    EXPECT_EQ(get_otel_export_status(), Json::parse(R"({"mode": "off", "enabled": false,
        "serviceName": "tal-mosk-studio", "otlpEndpointConfigured": false, "semconvStabilityOptIn": null,
        "sdkDisabled": false, "talMoskExportExplicitOff": false, "graphTraceFileConfigured": false,
        "graphTraceFilePath": null, "graphNetworkExportEnabled": false})"));
  }
  {
    const OtelEnvironment env({{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:4318"},
                               {"OTEL_SERVICE_NAME", " svc "},
                               {"OTEL_SEMCONV_STABILITY_OPT_IN", " gen_ai_latest_experimental "},
                               {"TAL_MOSK_OTEL_GRAPH_TRACE_FILE", " /tmp/t.jsonl "},
                               {"TAL_MOSK_OTEL_GRAPH_NETWORK", "False"}});
    // "False" turns network export off here although the mode is otlp.
    EXPECT_EQ(get_otel_export_status(), Json::parse(R"({"mode": "otlp", "enabled": true, "serviceName": " svc ",
        "otlpEndpointConfigured": true, "semconvStabilityOptIn": " gen_ai_latest_experimental ",
        "sdkDisabled": false, "talMoskExportExplicitOff": false, "graphTraceFileConfigured": true,
        "graphTraceFilePath": "/tmp/t.jsonl", "graphNetworkExportEnabled": false})"));
  }
  {
    const OtelEnvironment env({{"TAL_MOSK_OTEL_EXPORT", "false"}, {"OTEL_SEMCONV_STABILITY_OPT_IN", "  "},
                               {"OTEL_SERVICE_NAME", ""}, {"TAL_MOSK_OTEL_GRAPH_NETWORK", " 0"}});
    const Json status = get_otel_export_status();
    EXPECT_EQ(status.at("mode"), "off");
    EXPECT_EQ(status.at("talMoskExportExplicitOff"), true);
    EXPECT_EQ(status.at("semconvStabilityOptIn"), nullptr);
    EXPECT_EQ(status.at("serviceName"), "");
    EXPECT_EQ(status.at("graphNetworkExportEnabled"), false);
  }
  {
    // Under stdout, " 0" is not an off value, so network export stays enabled; in the block above
    // the same value reads false with the mode off.
    const OtelEnvironment env({{"OTEL_TRACES_EXPORTER", "stdout"}, {"TAL_MOSK_OTEL_GRAPH_NETWORK", " 0"}});
    const Json status = get_otel_export_status();
    EXPECT_EQ(status.at("mode"), "stdout");
    EXPECT_EQ(status.at("otlpEndpointConfigured"), false);
    EXPECT_EQ(status.at("graphNetworkExportEnabled"), true);
  }
}

}  // namespace otel_export_mode_test
}  // namespace talmosk::telemetry
