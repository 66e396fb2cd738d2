// The run-trace performance record: node pairing, provider time, totals,
// counters and cache hits from one input object.
#include <gtest/gtest.h>

#include "run_trace_performance/performance_record.hpp"

namespace talmosk::run_trace_performance {
namespace performance_record_test {

using core::Json;

// Round defaults to 0. In the expected slowestNodes below, a round key appears only for the node
// whose milestones had round 1.
Json milestone(std::string node, std::string status, std::string at, std::uint32_t round = 0) {
  return Json{{"nodeId", std::move(node)}, {"status", std::move(status)}, {"at", std::move(at)}, {"round", round}};
}

TEST(RunTracePerformance, EmptyInputGivesZeros) {
  const Json record = build_run_trace_performance_record(Json::object());
  // Every key is present even with no input. Counts and durations are 0, egressScanMs is null, and
  // cacheHitRatio is null here, where both token counts are 0.
  EXPECT_EQ(record, (Json{{"schema", "tal-mosk.run-trace-performance.v1"},
                          {"totalDurationMs", 0},
                          {"providerMs", 0},
                          {"nonProviderMs", 0},
                          {"checkpointWrites", 0},
                          {"graphStatePersists", 0},
                          {"workerPayloadBytes", 0},
                          {"workerResponseBytes", 0},
                          {"egressScanMs", nullptr},
                          {"cacheHits", {{"cachedInputTokens", 0}, {"inputTokens", 0}, {"cacheHitRatio", nullptr}}},
                          {"nodeCount", 0},
                          {"slowestNodes", Json::array()}}));
}

TEST(RunTracePerformance, MilestonesPairIntoNodeTimings) {
  const Json input = {{"milestones", Json::array({milestone("await_consult_provider", "started", "1000", 1),
                                                  milestone("await_consult_provider", "ok", "1250", 1),
                                                  milestone("compile_turn", "started", "1250"),
                                                  milestone("compile_turn", "ok", "1300"),
                                                  milestone("plan_turn", "ok", "1000"),
                                                  milestone("plan_turn", "started", "1010"),
                                                  {{"node", "x"}, {"status", "started"}, {"at", "12a"}}})}};
  // plan_turn closes at 1000, before it starts at 1010. The last record uses node instead of
  // nodeId and has "12a" as its time. Neither appears as a timing, so nodeCount is 2.
  // await_consult_provider gives 1250-1000 = 250 provider ms and compile_turn gives 1300-1250 = 50
  // other ms. The total of 300 equals both their sum and the 1000 to 1300 span.
  const Json record = build_run_trace_performance_record(input);
  EXPECT_EQ(record.at("providerMs"), 250);
  EXPECT_EQ(record.at("nonProviderMs"), 50);
  EXPECT_EQ(record.at("totalDurationMs"), 300);
  EXPECT_EQ(record.at("nodeCount"), 2);
  // Slowest first: 250 before 50.
  EXPECT_EQ(record.at("slowestNodes"),
            Json::array({{{"nodeId", "await_consult_provider"}, {"durationMs", 250}, {"status", "ok"}, {"round", 1}},
                         {{"nodeId", "compile_turn"}, {"durationMs", 50}, {"status", "ok"}}}));
}

TEST(RunTracePerformance, TimingsDurationCountersAndCacheHits) {
  struct Case {
    const char* name;
    Json input;
    std::vector<std::pair<std::string, Json>> expected;
  };
  // One pair, 10 to 30, gives a 20 ms span. providerHttpMs 7 replaces the milestone time as
  // providerMs, workerCompileMs 3 becomes nonProviderMs, and -1 adds nothing, while the total
  // stays 20. A fractional 7.5 is dropped, so providerMs stays 20. metadata.durationMs 999
  // overrides the span. With one milestone there is no span, so the total falls back to the 4
  // provider ms.
  const Json one = Json::array({milestone("act", "started", "10"), milestone("act", "ok", "30")});
  // A negative counter reads as 0, and egressScanMs 0 stays 0 instead of null. promptTokens serves
  // as inputTokens: 50/200 gives 0.25. The ratio is not capped, so 20 cached of 10 input gives
  // 2.0.
  const std::vector<Case> cases = {
      {"runtime timings replace the provider sum",
       {{"milestones", one}, {"runtimeTimings", {{"providerHttpMs", 7}, {"workerCompileMs", 3}, {"nativeHydrateMs", -1}}}},
       {{"providerMs", 7}, {"nonProviderMs", 3}, {"totalDurationMs", 20}}},
      {"a fractional providerHttpMs is ignored", {{"milestones", one}, {"runtimeTimings", {{"providerHttpMs", 7.5}}}},
       {{"providerMs", 20}}},
      {"a given duration wins", {{"milestones", one}, {"metadata", {{"durationMs", 999}}}}, {{"totalDurationMs", 999}}},
      {"one milestone gives no span", {{"milestones", Json::array({milestone("act", "started", "10")})},
                                       {"runtimeTimings", {{"providerHttpMs", 4}}}},
       {{"totalDurationMs", 4}}},
      {"counters", {{"counters", {{"checkpointWrites", 2}, {"workerPayloadBytes", -3}, {"egressScanMs", 0}}}},
       {{"checkpointWrites", 2}, {"workerPayloadBytes", 0}, {"egressScanMs", 0}}},
      {"cache hits from provider metadata",
       {{"providerMetadata", {{"promptTokens", 200}, {"cachedInputTokens", 50}}}},
       {{"cacheHits", {{"cachedInputTokens", 50}, {"inputTokens", 200}, {"cacheHitRatio", 0.25}}}}},
      {"input tokens from metadata", {{"metadata", {{"inputTokens", 10}, {"providerMetadata", {{"cachedInputTokens", 20}}}}}},
       {{"cacheHits", {{"cachedInputTokens", 20}, {"inputTokens", 10}, {"cacheHitRatio", 2.0}}}}},
  };
  for (const Case& c : cases) {
    const Json record = build_run_trace_performance_record(c.input);
    // Only the keys a case lists are compared. The message names the case and the key because no
    // SCOPED_TRACE is set.
    for (const auto& [key, value] : c.expected) EXPECT_EQ(record.at(key), value) << c.name << ": " << key;
  }
}

TEST(RunTracePerformance, CountersReadAndWrite) {
  // An array is read by position, so its third element fills worker_payload_bytes and the unfilled
  // egress_scan_ms stays empty.
  auto read = deserialize_run_trace_performance_counters(Json::array({1, 2, 3}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->worker_payload_bytes, 3u);
  EXPECT_FALSE(read->egress_scan_ms);
  // A six-element array is rejected with a length error, not truncated.
  EXPECT_EQ(deserialize_run_trace_performance_counters(Json::array({0, 0, 0, 0, nullptr, 1})).error(),
            "invalid length 6, expected fewer elements in array");
  // A counter of 1.5 is refused instead of rounded, and a non-object, non-array value is refused
  // as a whole.
  EXPECT_EQ(deserialize_run_trace_performance_counters(Json{{"checkpointWrites", 1.5}}).error(),
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(deserialize_run_trace_performance_counters(Json("x")).error(),
            "invalid type: string \"x\", expected struct RunTracePerformanceCounters");
  RunTracePerformanceCounters counters;
  // A default value is empty and writes egressScanMs as null. Once egress_scan_ms is set, even to
  // 0, the counters are no longer empty.
  EXPECT_TRUE(counters_are_empty(counters));
  EXPECT_EQ(run_trace_counters_to_json(counters).at("egressScanMs"), nullptr);
  counters.egress_scan_ms = 0;
  EXPECT_FALSE(counters_are_empty(counters));
  // Serializing and reading back gives an equal value, with the egress_scan_ms of 0 kept.
  EXPECT_EQ(*deserialize_run_trace_performance_counters(serialize_run_trace_performance_counters(counters)), counters);
}

TEST(RunTracePerformance, SummaryCopiesEightKeysAsTheyStand) {
  struct Case {
    const char* name;
    const char* record;
    const char* expected;
  };
  const Case cases[] = {
      {"full record",
       R"({"schema": "s", "totalDurationMs": 90, "providerMs": 60, "nonProviderMs": 30, "checkpointWrites": 2,
           "graphStatePersists": 4, "workerPayloadBytes": 10, "workerResponseBytes": 11, "egressScanMs": 1,
           "nodeCount": 3, "slowestNodes": [], "cacheHits": {"cachedInputTokens": 5, "inputTokens": 10,
           "cacheHitRatio": 0.5}})",
       R"({"totalDurationMs": 90, "providerMs": 60, "nonProviderMs": 30, "checkpointWrites": 2,
           "workerPayloadBytes": 10, "nodeCount": 3, "cachedInputTokens": 5, "cacheHitRatio": 0.5})"},
      {"values copied whatever their type",
       R"({"totalDurationMs": "90", "providerMs": null, "cacheHits": {"cachedInputTokens": -1}})",
       R"({"totalDurationMs": "90", "providerMs": null, "nonProviderMs": 0, "checkpointWrites": 0,
           "workerPayloadBytes": 0, "nodeCount": 0, "cachedInputTokens": -1, "cacheHitRatio": null})"},
      {"not an object", "[1]",
       R"({"totalDurationMs": 0, "providerMs": 0, "nonProviderMs": 0, "checkpointWrites": 0,
           "workerPayloadBytes": 0, "nodeCount": 0, "cachedInputTokens": 0, "cacheHitRatio": null})"},
  };
  // The summary takes six top-level keys plus cachedInputTokens and cacheHitRatio from cacheHits,
  // and copies values of any type as they stand. A missing key becomes 0, except cacheHitRatio,
  // which becomes null. A non-object record gives only these defaults.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize_run_trace_performance(Json::parse(c.record)), Json::parse(c.expected));
  }
}

}  // namespace performance_record_test
}  // namespace talmosk::run_trace_performance
