// The run bundle through the command surface: its gate, the missing row, the
// redacted metadata and debug record, the trace id and the collector hint.
#include "telemetry/run_bundle.hpp"

#include <gtest/gtest.h>

#include "db/app_settings.hpp"
#include "db/run_traces.hpp"
#include "support/command_surface_fixture.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {
namespace run_bundle_test {

using core::Json;
using testing::ScopedEnv;

// Each helper asserts success, so a failed store or setting write stops the test at once.
class RunBundleTest : public testing::CommandSurfaceTest {
 protected:
  void store_run(Json run) { ASSERT_TRUE(db::record_run_trace(**db_, std::move(run))); }
  void set_debug(bool on) { ASSERT_TRUE(db::set_app_setting(**db_, "debug_full_run_traces", on ? "true" : "false", "1")); }
  Json bundle(const std::string& run_id) { return ok("retrieve_provider_run_bundle_command", {{"runId", run_id}}); }
};

// The metadata plants secrets marked "planted" at the top level and inside harness. The redaction
// test then searches the whole bundle dump for that marker.
const Json kMetadata = Json::parse(R"({"apiKey": "sk-planted", "sourceText": "the chapter", "issueCount": 2,
    "warningCount": 1, "error": "boom", "harness": {"password": "t-planted", "checks": 3},
    "performance": {"nodes": [{"nodeId": "a", "durationMs": 5}]}})");

// TAL_MOSK_INTERNAL_RETRIEVE enables the command only for "1" or "true", ignoring case and
// surrounding blanks. Unset, "yes" or "0" refuse. Turning on the debug setting opens the gate even
// when the variable says "yes". A missing run is refused only once the gate is open.
TEST_F(RunBundleTest, GateFollowsTheVariableThenTheSetting) {
  const std::string disabled =
      "Internal run retrieve is disabled. Set TAL_MOSK_INTERNAL_RETRIEVE=1 or enable debug full run traces in App settings.";
  store_run({{"runId", "r1"}, {"projectId", "p1"}});
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"TRUE", true}, {" 1 ", true}, {"yes", false}, {"0", false}};
  for (const auto& [value, enabled] : cases) {
    const ScopedEnv env("TAL_MOSK_INTERNAL_RETRIEVE", value);
    if (enabled) {
      EXPECT_EQ(bundle("r1").at("bundle").at("runId"), "r1");
    } else {
      EXPECT_EQ(refused("retrieve_provider_run_bundle_command", {{"runId", "r1"}}), disabled);
    }
  }
  set_debug(true);
  const ScopedEnv env("TAL_MOSK_INTERNAL_RETRIEVE", "yes");
  EXPECT_TRUE(bundle("r1").at("success").get<bool>());
  EXPECT_EQ(refused("retrieve_provider_run_bundle_command", {{"runId", "gone"}}), "Run trace \"gone\" was not found.");
}

// Without the debug setting, debug is null. Secrets and the source text are redacted in the trace
// metadata. The harness summary keeps the counts and error and only flags that a payload exists.
TEST_F(RunBundleTest, RedactsMetadataAndShowsDebugOnlyWithTheSetting) {
  const ScopedEnv env("TAL_MOSK_INTERNAL_RETRIEVE", "1");
  store_run({{"runId", "r1"}, {"projectId", "p1"}, {"task", "summarize"}, {"metadata", kMetadata}});
  Json answer = bundle("r1").at("bundle");
  EXPECT_TRUE(answer.at("debug").is_null());
  EXPECT_EQ(answer.at("trace").at("metadata").at("apiKey"), "[redacted]");
  EXPECT_EQ(answer.at("trace").at("metadata").at("sourceText"), "[redacted]");
  EXPECT_EQ(answer.at("harnessSummary"),
            Json({{"issueCount", 2}, {"warningCount", 1}, {"error", "boom"}, {"hasDebugPayload", true}}));
  EXPECT_FALSE(answer.at("performanceSummary").is_null());
  // No stored trace id, so the hint names only the service and the conversation.
  EXPECT_TRUE(answer.at("otelTraceId").is_null());
  EXPECT_EQ(answer.at("collectorQueryHint"), "service.name=tal-mosk-studio AND gen_ai.conversation.id=r1");
  EXPECT_EQ(answer.dump().find("planted"), std::string::npos);

  set_debug(true);
  answer = bundle("r1").at("bundle");
  // With the setting on, debug is the harness object: its password is redacted and other keys are
  // kept.
  EXPECT_EQ(answer.at("debug"), Json({{"password", "[redacted]"}, {"checks", 3}}));
  // The graph must equal what the document builder makes from the same stored row.
  EXPECT_EQ(answer.at("otelGraphTrace"), build_run_trace_otlp_document(*db::get_run_trace(**db_, "r1").value()));
}

// Trace id choice: a null row id falls to metadata's. An empty string is kept as "" but leaves
// trace_id out of the hint. A non-text runId gives an empty conversation id in the hint while the
// trace keeps 7.
TEST(RunBundle, TraceIdAndHintCases) {
  struct Case {
    Json row;
    Json trace_id;
    std::string hint;
  };
  const Case cases[] = {
      {{{"runId", "r"}, {"otelTraceId", nullptr}, {"metadata", {{"otelTraceId", "abc"}}}}, "abc",
       "service.name=tal-mosk-studio AND trace_id=abc AND gen_ai.conversation.id=r"},
      {{{"runId", "r"}, {"otelTraceId", ""}}, "", "service.name=tal-mosk-studio AND gen_ai.conversation.id=r"},
      {{{"runId", 7}}, nullptr, "service.name=tal-mosk-studio AND gen_ai.conversation.id="},
  };
  for (const Case& c : cases) {
    const Json bundle = build_run_bundle(c.row, true);
    EXPECT_EQ(bundle.at("otelTraceId"), c.trace_id);
    EXPECT_EQ(bundle.at("trace").at("otelTraceId"), c.trace_id);
    EXPECT_EQ(bundle.at("collectorQueryHint"), c.hint);
  }
  EXPECT_EQ(build_run_bundle({{"runId", 7}}, true).at("trace").at("runId"), 7);
  // A harness of null is a debug payload whose redaction is null; odd metadata gives null summaries.
  const Json null_harness = build_run_bundle({{"metadata", {{"harness", nullptr}, {"performance", nullptr}}}}, true);
  // A null harness still counts as a debug payload. Metadata that is not an object yields no
  // payload and null counts.
  EXPECT_TRUE(null_harness.at("harnessSummary").at("hasDebugPayload").get<bool>());
  EXPECT_TRUE(null_harness.at("debug").is_null());
  EXPECT_TRUE(null_harness.at("performanceSummary").is_null());
  const Json odd = build_run_bundle({{"metadata", "text"}}, true);
  EXPECT_FALSE(odd.at("harnessSummary").at("hasDebugPayload").get<bool>());
  EXPECT_TRUE(odd.at("harnessSummary").at("issueCount").is_null());
}

}  // namespace run_bundle_test
}  // namespace talmosk::telemetry
