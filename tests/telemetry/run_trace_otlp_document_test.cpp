// The OTLP/JSON document of a stored run trace: ids, the time line, and the spans it holds.
#include "telemetry/run_trace_otlp_document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/hash.hpp"

namespace talmosk::telemetry {
namespace run_trace_otlp_document_test {

using core::Json;

// Every record yields one resource with one scope, so all spans sit under index 0 of each.
Json spans_of(const Json& record) { return build_run_trace_otlp_document(record).at(Json::json_pointer("/resourceSpans/0/scopeSpans/0/spans")); }

// The value of one attribute of a span, as written ("stringValue" or the rest).
Json attribute(const Json& span, std::string_view key) {
  // Returns the first matching value object, or null when absent, so tests can assert an attribute
  // is missing.
  for (const Json& item : span.at("attributes")) {
    if (item.at("key") == key) return item.at("value");
  }
  return nullptr;
}

std::vector<std::string> attribute_keys(const Json& span) {
  std::vector<std::string> keys;
  for (const Json& item : span.at("attributes")) keys.push_back(item.at("key").get<std::string>());
  return keys;
}

Json str(std::string_view text) { return Json{{"stringValue", text}}; }
// intValue is written as decimal text, so 64-bit values keep full precision in JSON.
Json num(std::string_view digits) { return Json{{"intValue", digits}}; }

TEST(RunTraceOtlpDocument, Helpers) {
  // hashed_hex_id(seed, n) takes the first 2n hex characters of the seed's SHA-256, so 16 bytes
  // give 32 characters.
  EXPECT_EQ(hashed_hex_id("abc", 16), core::sha256_hex("abc").substr(0, 32));
  EXPECT_EQ(hashed_hex_id("abc", 8), "ba7816bf8f01cfea");
  // Negative milliseconds clamp to "0". The ×1,000,000 is done as text, so int64 max ms gives a
  // value past uint64 range without overflow.
  EXPECT_EQ(unix_ms_to_nanos_text(-5), "0");
  EXPECT_EQ(unix_ms_to_nanos_text(0), "0");
  EXPECT_EQ(unix_ms_to_nanos_text(5), "5000000");
  EXPECT_EQ(unix_ms_to_nanos_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807000000");
  // Surrounding blanks and a sign are allowed. A lone sign, fractions, inner blanks, overflow and
  // dates are rejected.
  EXPECT_EQ(parse_trimmed_i64(" +42\t"), 42);
  EXPECT_EQ(parse_trimmed_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (std::string_view bad : {"", " ", "+", "1.5", "1 2", "9223372036854775808", "2024-01-01T00:00:00Z"}) {
    EXPECT_EQ(parse_trimmed_i64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(otlp_string_attribute("k", " v "), Json::parse(R"({"key": "k", "value": {"stringValue": " v "}})"));
  // The integer helper takes the full unsigned range, up to uint64 max.
  EXPECT_EQ(otlp_int_attribute("k", 18446744073709551615ull),
            Json::parse(R"({"key": "k", "value": {"intValue": "18446744073709551615"}})"));
}

TEST(RunTraceOtlpDocument, EmptyRecordGivesDefaultsEndingAtTheWallClock) {
  // The clock is fixed at 1,700,000,000,000 ms, so the fallback times are exact.
  const core::ManualClock clock(core::SystemTime(std::chrono::milliseconds(1'700'000'000'000)));
  const core::ScopedClock scoped(clock);
  // Empty, non-object, or a createdAt that is a date rather than integer text: each yields the
  // same single root span.
  for (const Json& record : {Json::object(), Json("not a record"), Json::parse(R"({"createdAt": "2024-01-01"})")}) {
    const Json document = build_run_trace_otlp_document(record);
    EXPECT_EQ(document.at("schema"), "tal-mosk.run-trace-otel-export.v1");
    EXPECT_EQ(document.at(Json::json_pointer("/resourceSpans/0/resource")),
              Json::parse(R"({"attributes": [
                {"key": "service.name", "value": {"stringValue": "tal-mosk-studio"}},
                {"key": "tal_mosk.export.schema", "value": {"stringValue": "tal-mosk.run-trace-otel-export.v1"}}]})"));
    EXPECT_EQ(document.at(Json::json_pointer("/resourceSpans/0/scopeSpans/0/scope")),
              Json::parse(R"({"name": "tal-mosk.run-trace-otel-export", "version": "1.0.0"})"));
    const Json spans = spans_of(record);
    ASSERT_EQ(spans.size(), 1u);
    const Json& root = spans[0];
    EXPECT_EQ(root.at("name"), "tal_mosk.run");
    EXPECT_EQ(root.at("kind"), 2);
    EXPECT_FALSE(root.contains("parentSpanId"));
    // Without a runId, ids are derived from the seed "unknown-run".
    EXPECT_EQ(root.at("traceId"), hashed_hex_id("trace:unknown-run", 16));
    EXPECT_EQ(root.at("spanId"), hashed_hex_id("span:unknown-run:root", 8));
    // With no usable start, the root ends at the clock and starts 1 ms earlier. 1,700,000,000,000
    // ms minus 1 gives 1699999999999000000 ns.
    EXPECT_EQ(root.at("startTimeUnixNano"), "1699999999999000000");
    EXPECT_EQ(root.at("endTimeUnixNano"), "1700000000000000000");
    // The five base attributes always come first and in this order. Optional ones follow.
    EXPECT_EQ(attribute_keys(root), (std::vector<std::string>{"tal_mosk.run.id", "tal_mosk.task", "tal_mosk.status",
                                                              "tal_mosk.graph.kind", "tal_mosk.duration_ms"}));
    EXPECT_EQ(attribute(root, "tal_mosk.graph.kind"), str("unknown"));
    EXPECT_EQ(attribute(root, "tal_mosk.duration_ms"), num("1"));
  }
}

// A record otelTraceId is used trimmed and lower-cased when it is exactly 32 hex characters. A
// present but invalid one derives from "trace:<runId>" without looking at metadata. A blank one
// counts as absent, so metadata's id is used.
TEST(RunTraceOtlpDocument, TraceIdCandidates) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const std::string valid = "fedcba9876543210fedcba9876543210";
  const std::string derived = hashed_hex_id("trace:r1", 16);
  struct Case {
    const char* name;
    Json record;
    std::string expected;
  };
  const Case cases[] = {
      {"record id trimmed and lower-cased", {{"runId", "r1"}, {"otelTraceId", " " + upper + " "}},
       "0123456789abcdef0123456789abcdef"},
      {"31 characters derive even with valid metadata id",
       {{"runId", "r1"}, {"otelTraceId", upper.substr(1)}, {"metadata", {{"otelTraceId", valid}}}}, derived},
      {"non-hex character derives", {{"runId", "r1"}, {"otelTraceId", "g" + upper.substr(1)}, {"metadata", {{"otelTraceId", valid}}}},
       derived},
      {"metadata id when the record has none", {{"runId", "r1"}, {"metadata", {{"otelTraceId", valid}}}}, valid},
      {"blank record id falls to metadata", {{"runId", "r1"}, {"otelTraceId", "  "}, {"metadata", {{"otelTraceId", valid}}}},
       valid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every span, not just the root, must carry the chosen trace id.
    for (const Json& span : spans_of(c.record)) EXPECT_EQ(span.at("traceId"), c.expected);
  }
}

TEST(RunTraceOtlpDocument, RunTimeLine) {
  struct Case {
    const char* name;
    Json record;
    const char* start;
    const char* end;
    const char* duration;
  };
  // The start is createdAt in ms, and the end is start plus the chosen duration. When updatedAt is
  // not before createdAt, their difference beats durationMs: 6000 - 1000 = 5000. Otherwise
  // durationMs is used. performance.totalDurationMs wins if larger: max(10, 40) = 40. A negative
  // start is written as 0 but the end stays start + duration: -5 + 10 = 5 ms. Fractional or
  // negative durations fall back to 1 ms.
  const Case cases[] = {
      {"blank-padded start, no duration", {{"createdAt", " 5 "}}, "5000000", "6000000", "1"},
      {"timestamps beat a shorter duration",
       {{"createdAt", "1000"}, {"updatedAt", "6000"}, {"metadata", {{"durationMs", 3000}}}}, "1000000000", "6000000000",
       "5000"},
      {"updated before created keeps the duration",
       {{"createdAt", "6000"}, {"updatedAt", "1000"}, {"metadata", {{"durationMs", 3000}}}}, "6000000000", "9000000000",
       "3000"},
      {"performance total wins when larger",
       {{"createdAt", "0"}, {"metadata", {{"durationMs", 10}, {"performance", {{"totalDurationMs", 40}}}}}}, "0",
       "40000000", "40"},
      {"negative start written as 0", {{"createdAt", "-5"}, {"metadata", {{"durationMs", 10}}}}, "0", "5000000", "10"},
      {"fractional and negative durations are absent",
       {{"createdAt", "100"}, {"metadata", {{"durationMs", 10.0}, {"performance", {{"totalDurationMs", -4}}}}}},
       "100000000", "101000000", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json root = spans_of(c.record)[0];
    EXPECT_EQ(root.at("startTimeUnixNano"), c.start);
    EXPECT_EQ(root.at("endTimeUnixNano"), c.end);
    EXPECT_EQ(attribute(root, "tal_mosk.duration_ms"), num(c.duration));
  }
  const Json record{{"runId", "r"}, {"createdAt", "7"}, {"metadata", {{"durationMs", 3}}}};
  // The output depends only on the record, so building it twice gives identical documents.
  EXPECT_EQ(build_run_trace_otlp_document(record), build_run_trace_otlp_document(record));
}

TEST(RunTraceOtlpDocument, TaskGroupsAndProviderNames) {
  struct Case {
    const char* task;
    const char* provider;
    const char* kind;
    const char* root;
    const char* operation;
    const char* provider_name;
  };
  // Task is trimmed and matched ignoring case. chat maps to consult; revise and preview to
  // production; summarize and memory to memory. export keeps the root name tal_mosk.run. Only
  // summarize uses generate_content. For provider names, openai is checked before gemini, and
  // gemini before local. Anything else is lower-cased, and a missing id gives unknown.
  const Case cases[] = {
      {" Chat ", "Local-OpenAI", "consult", "tal_mosk.consult", "chat", "openai"},
      {"revise", "gemini-local", "production", "tal_mosk.production", "chat", "gcp.gen_ai"},
      {"Preview", "my-local", "production", "tal_mosk.production", "chat", "local.llm"},
      {"summarize", "Custom", "memory", "tal_mosk.memory", "generate_content", "custom"},
      {"Memory", nullptr, "memory", "tal_mosk.memory", "chat", "unknown"},
      {"Export", nullptr, "export", "tal_mosk.run", "chat", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    // providerHttpMs 9 makes the provider span exist, so spans[1] is always the inference span.
    Json record{{"runId", "r"}, {"task", c.task}, {"createdAt", "0"}, {"metadata", {{"runtimeTimings", {{"providerHttpMs", 9}}}}}};
    if (c.provider != nullptr) record["providerId"] = c.provider;
    const Json spans = spans_of(record);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].at("name"), c.root);
    EXPECT_EQ(attribute(spans[0], "tal_mosk.graph.kind"), str(c.kind));
    // The task attribute keeps the trimmed text with its case, " Chat " becoming "Chat".
    EXPECT_EQ(attribute(spans[0], "tal_mosk.task"), str(core::trimmed_string_at(record, "task")));
    EXPECT_EQ(attribute(spans[1], "gen_ai.operation.name"), str(c.operation));
    EXPECT_EQ(attribute(spans[1], "gen_ai.provider.name"), str(c.provider_name));
  }
}

TEST(RunTraceOtlpDocument, NodeSpansLaidOutOnTheRunTimeLine) {
  // Node spans follow performance.nodes in order, laid end to end from createdAt. Each span id
  // seed ends with its list index.
  const Json record = Json::parse(R"({"runId": "r1", "createdAt": "1000", "metadata": {"performance": {"nodes": [
      {"nodeId": "plan", "durationMs": 30, "round": 0},
      {"nodeId": "plan", "status": "failed"},
      {"nodeId": "act", "durationMs": 50},
      "not a node"], "slowestNodes": [{"nodeId": "ignored"}]}}})");
  const Json spans = spans_of(record);
  ASSERT_EQ(spans.size(), 5u);
  struct Expected {
    std::string seed;
    const char* start;
    const char* end;
    const char* node;
    const char* status;
  };
  // plan runs 30 ms (1000 to 1030 ms). A node without a duration has zero length. act adds 50 ms,
  // to 1080. A non-object entry becomes node "unknown" with status "completed".
  const Expected expected[] = {{"span:r1:node:plan:0", "1000000000", "1030000000", "plan", "completed"},
                               {"span:r1:node:plan:1", "1030000000", "1030000000", "plan", "failed"},
                               {"span:r1:node:act:2", "1030000000", "1080000000", "act", "completed"},
                               {"span:r1:node:unknown:3", "1080000000", "1080000000", "unknown", "completed"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Json& span = spans[i + 1];
    EXPECT_EQ(span.at("name"), "tal_mosk.graph.node");
    EXPECT_EQ(span.at("kind"), 1);
    EXPECT_EQ(span.at("spanId"), hashed_hex_id(expected[i].seed, 8));
    EXPECT_EQ(span.at("parentSpanId"), spans[0].at("spanId"));
    EXPECT_EQ(span.at("startTimeUnixNano"), expected[i].start);
    EXPECT_EQ(span.at("endTimeUnixNano"), expected[i].end);
    EXPECT_EQ(attribute(span, "tal_mosk.node.id"), str(expected[i].node));
    EXPECT_EQ(attribute(span, "tal_mosk.node.status"), str(expected[i].status));
  }
  // round is written only when the node gives one.
  EXPECT_EQ(attribute(spans[1], "tal_mosk.node.round"), num("0"));
  EXPECT_EQ(attribute(spans[2], "tal_mosk.node.round"), nullptr);
  // The root keeps its 1 ms although the nodes run past it.
  EXPECT_EQ(spans[0].at("endTimeUnixNano"), "1001000000");

  // An empty nodes array still counts as present, so slowestNodes is ignored. It is used only when
  // nodes is missing.
  EXPECT_EQ(spans_of(Json::parse(R"({"metadata": {"performance": {"nodes": [], "slowestNodes": [{"nodeId": "a"}]}}})"))
                .size(),
            1u);
  const Json slowest = spans_of(Json::parse(R"({"metadata": {"performance": {"slowestNodes": [{"nodeId": "a"}]}}})"));
  ASSERT_EQ(slowest.size(), 2u);
  EXPECT_EQ(attribute(slowest[1], "tal_mosk.node.id"), str("a"));
}

TEST(RunTraceOtlpDocument, PerformanceProviderAndHarnessSpans) {
  // This record adds optional root attributes, a provider span and a harness span (from issueCount
  // 2). completionTokens 0 leaves out the output-token attribute.
  const Json full = Json::parse(R"({"runId": "r2", "task": "translate", "status": "ok", "createdAt": "0",
      "projectId": " p1 ", "chapterId": "c1", "providerId": " Local-OpenAI ", "modelId": "m-top",
      "metadata": {"durationMs": 500, "issueCount": 2,
        "performance": {"providerMs": 120, "nonProviderMs": 7},
        "runtimeTimings": {"providerHttpMs": 250},
        "providerMetadata": {"modelId": "m-meta", "promptTokens": 11, "completionTokens": 0, "cachedInputTokens": 3,
                             "finishReason": "stop"}}})");
  const Json spans = spans_of(full);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(attribute_keys(spans[0]),
            (std::vector<std::string>{"tal_mosk.run.id", "tal_mosk.task", "tal_mosk.status", "tal_mosk.graph.kind",
                                      "tal_mosk.duration_ms", "tal_mosk.project.id", "tal_mosk.chapter.id",
                                      "tal_mosk.provider.id", "tal_mosk.model.id", "tal_mosk.performance.provider_ms",
                                      "tal_mosk.performance.non_provider_ms",
                                      "tal_mosk.performance.checkpoint_writes"}));
  // The provider id is trimmed, and checkpoint_writes defaults to 0.
  EXPECT_EQ(attribute(spans[0], "tal_mosk.provider.id"), str("Local-OpenAI"));
  EXPECT_EQ(attribute(spans[0], "tal_mosk.performance.checkpoint_writes"), num("0"));
  const Json& provider = spans[1];
  EXPECT_EQ(provider.at("name"), "gen_ai.client.inference");
  EXPECT_EQ(provider.at("kind"), 3);
  // The provider span starts with the run and ends providerHttpMs (250 ms) later.
  EXPECT_EQ(provider.at("endTimeUnixNano"), "250000000");
  EXPECT_EQ(attribute_keys(provider),
            (std::vector<std::string>{"gen_ai.operation.name", "gen_ai.provider.name", "gen_ai.request.model",
                                      "gen_ai.conversation.id", "tal_mosk.task", "gen_ai.response.latency_ms",
                                      "gen_ai.usage.input_tokens", "gen_ai.usage.cache_read_input_tokens",
                                      "gen_ai.response.finish_reasons"}));
  // A top-level modelId wins over providerMetadata's.
  EXPECT_EQ(attribute(provider, "gen_ai.request.model"), str("m-top"));
  EXPECT_EQ(core::to_compact_json(attribute(provider, "gen_ai.response.latency_ms")), R"({"doubleValue":250.0})");
  const Json& harness = spans[2];
  EXPECT_EQ(harness.at("name"), "tal_mosk.harness");
  // The harness span takes the run's last millisecond: 499 to 500 ms of a 500 ms run.
  EXPECT_EQ(harness.at("startTimeUnixNano"), "499000000");
  EXPECT_EQ(harness.at("endTimeUnixNano"), "500000000");
  EXPECT_EQ(attribute(harness, "tal_mosk.harness.issue_count"), num("2"));
  EXPECT_EQ(attribute(harness, "tal_mosk.harness.warning_count"), num("0"));

  struct Case {
    const char* name;
    const char* record;
    std::vector<std::string> names;
  };
  // providerMs stands in when the HTTP time is 0. With both 0 there is no provider span. Harness
  // spans need a nonzero count or a status of "blocked"; trimmed " blocked" matches but "Blocked"
  // does not.
  const Case cases[] = {
      {"providerMs stands in for an http time of 0",
       R"({"metadata": {"runtimeTimings": {"providerHttpMs": 0}, "performance": {"providerMs": 120}}})",
       {"tal_mosk.run", "gen_ai.client.inference"}},
      {"no latency, no provider span", R"({"metadata": {"performance": {"providerMs": 0}}})", {"tal_mosk.run"}},
      {"Blocked is not blocked", R"({"status": "Blocked"})", {"tal_mosk.run"}},
      {"blocked without counts", R"({"status": " blocked"})", {"tal_mosk.run", "tal_mosk.harness"}},
      {"warnings alone", R"({"metadata": {"warningCount": 1}})", {"tal_mosk.run", "tal_mosk.harness"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const Json& span : spans_of(Json::parse(c.record))) names.push_back(span.at("name").get<std::string>());
    EXPECT_EQ(names, c.names);
  }
  const Json fallback = spans_of(Json::parse(
      R"({"createdAt": "0", "metadata": {"runtimeTimings": {"providerHttpMs": 0}, "performance": {"providerMs": 120},
          "providerMetadata": {"modelId": "m-meta"}}})"));
  // The fallback latency is providerMs, and without a top-level modelId the provider metadata
  // model is used.
  EXPECT_EQ(core::to_compact_json(attribute(fallback[1], "gen_ai.response.latency_ms")), R"({"doubleValue":120.0})");
  EXPECT_EQ(attribute(fallback[1], "gen_ai.request.model"), str("m-meta"));
  const Json blocked_1ms = spans_of(Json::parse(R"({"status": "blocked", "createdAt": "9"})"));
  // A blocked run with the 1 ms default places its harness span at the run start, 9 ms.
  EXPECT_EQ(blocked_1ms[1].at("startTimeUnixNano"), "9000000");
  EXPECT_EQ(attribute(blocked_1ms[1], "tal_mosk.harness.issue_count"), num("0"));
  // A null performance object still writes both performance attributes as 0.
  const Json null_performance = spans_of(Json::parse(R"({"metadata": {"performance": null}})"));
  ASSERT_EQ(null_performance.size(), 1u);
  EXPECT_EQ(attribute(null_performance[0], "tal_mosk.performance.provider_ms"), num("0"));
  EXPECT_EQ(attribute(null_performance[0], "tal_mosk.performance.non_provider_ms"), num("0"));
}

}  // namespace run_trace_otlp_document_test
}  // namespace talmosk::telemetry
