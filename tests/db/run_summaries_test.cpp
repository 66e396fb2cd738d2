/*
 * Tests build JSON run results and compare the summaries made from them with literal expected
 * documents. summarize_run_trace copies chosen members of a result, sets ok and provider from its
 * arguments, reads token counts from debug.providerMetadata and sums the issue counts it is given
 * in pairs. summarize_harness_issues does the same for a chat turn, counting the prompt and
 * response harness findings. read_token_usage rewrites the token keys of an existing summary.
 * build_chat_harness_report adds harness material only when the debug_full_run_traces setting is
 * on.
 */
#include "db/run_summaries.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/app_settings.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::db {
namespace run_summaries_test {

using core::Json;

// A parse failure is recorded and null Json is returned, so the comparison that follows fails
// instead of the test crashing.
Json parse(std::string_view text) {
  auto parsed = core::parse_json(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed.value_or(Json());
}

// ---- run summary ----

TEST(RunSummaryTest, CopiesTheResultAndCountsTokens) {
  // ok, performance, debug and unrelated are not copied. ok comes from the first argument, and
  // performance is rebuilt from the token counts.
  const Json result = parse(R"({
    "ok": "ignored: the caller's flag is used",
    "error": {"code": "x"},
    "debug": {"providerMetadata": {"promptTokens": 1000, "completionTokens": 40, "cachedInputTokens": 250}},
    "runtimeTimings": {"totalMs": 12},
    "chapterProduction": [1],
    "runContract": "contract",
    "supervisorTrace": null,
    "egressManifest": {"hosts": []},
    "performance": {"stale": true},
    "unrelated": 1
  })");
  // The four counts are summed in pairs: issueCount is 2+1=3 and warningCount is 0+3=3. The cache
  // hit ratio is 250/1000=0.25.
  const Json summary = summarize_run_trace(true, result, "openai", {2, 1, 0, 3}, "trace-1");
  EXPECT_EQ(summary, parse(R"({
    "ok": true,
    "error": {"code": "x"},
    "provider": "openai",
    "providerMetadata": {"promptTokens": 1000, "completionTokens": 40, "cachedInputTokens": 250},
    "runtimeTimings": {"totalMs": 12},
    "chapterProduction": [1],
    "performance": {"cacheHits": {"cachedInputTokens": 250, "inputTokens": 1000, "cacheHitRatio": 0.25}},
    "inputTokens": 1000,
    "outputTokens": 40,
    "cachedInputTokens": 250,
    "issueCount": 3,
    "warningCount": 3,
    "runContract": "contract",
    "supervisorTrace": null,
    "egressManifest": {"hosts": []},
    "otelTraceId": "trace-1"
  })"));
}

// The cases trace the count rules. Prompt and completion counts are kept even when negative (-5,
// -1), and a cached count only when positive (-2 becomes 0). Non-integer values (12.0, 1e2, "3")
// and 2^63, which does not fit int64, count as 0. The ratio is 0.0 when the input count is 0, and
// 1/3 for 3 prompt and 1 cached.
TEST(RunSummaryTest, TokenCountsFollowTheSignedAndPositiveCountRules) {
  struct Case {
    std::string debug;  // the result's `debug` member, or empty for none
    std::int64_t input_tokens, output_tokens;
    std::string performance;  // compact, so that 0.0 must print as a float
    std::int64_t cached_input_tokens;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, R"({"cacheHits":{"cacheHitRatio":0.0,"cachedInputTokens":0,"inputTokens":0}})", 0},
      {R"("not an object")", 0, 0, R"({"cacheHits":{"cacheHitRatio":0.0,"cachedInputTokens":0,"inputTokens":0}})",
       0},
      {R"({"providerMetadata": {"promptTokens": 0, "cachedInputTokens": 250}})", 0, 0,
       R"({"cacheHits":{"cacheHitRatio":0.0,"cachedInputTokens":250,"inputTokens":0}})", 250},
      {R"({"providerMetadata": {"promptTokens": -5, "completionTokens": -1, "cachedInputTokens": -2}})", -5, -1,
       R"({"cacheHits":{"cacheHitRatio":0.0,"cachedInputTokens":0,"inputTokens":0}})", 0},
      {R"({"providerMetadata": {"promptTokens": 12.0, "completionTokens": 1e2, "cachedInputTokens": "3"}})", 0, 0,
       R"({"cacheHits":{"cacheHitRatio":0.0,"cachedInputTokens":0,"inputTokens":0}})", 0},
      {R"({"providerMetadata": {"promptTokens": 9223372036854775808, "completionTokens": 9223372036854775807}})", 0,
       9223372036854775807, R"({"cacheHits":{"cacheHitRatio":0.0,"cachedInputTokens":0,"inputTokens":0}})", 0},
      {R"({"providerMetadata": {"promptTokens": 3, "cachedInputTokens": 1}})", 3, 0,
       R"({"cacheHits":{"cacheHitRatio":0.3333333333333333,"cachedInputTokens":1,"inputTokens":3}})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    // An empty debug text gives a result with no debug member at all.
    const Json result = c.debug.empty() ? Json::object() : Json{{"debug", parse(c.debug)}};
    const Json summary = summarize_run_trace(false, result, "p", {}, std::nullopt);
    EXPECT_EQ(summary["inputTokens"], c.input_tokens);
    EXPECT_EQ(summary["outputTokens"], c.output_tokens);
    EXPECT_EQ(summary["cachedInputTokens"], c.cached_input_tokens);
    EXPECT_EQ(core::to_compact_json(summary["performance"]), c.performance);
  }
}

TEST(RunSummaryTest, NonObjectResultGivesNullCopiesButKeepsTheCallersValues) {
  for (const Json& result : {Json(nullptr), Json::array({1}), Json("text")}) {
    SCOPED_TRACE(result.dump());
    // Counts {1,1,1,1} give 1+1=2 for both sums, whatever the result holds.
    const Json summary = summarize_run_trace(true, result, "prov", {1, 1, 1, 1}, "");
    for (const char* key : {"error", "providerMetadata", "runtimeTimings", "chapterProduction", "runContract",
                            "supervisorTrace", "egressManifest"}) {
      EXPECT_TRUE(summary[key].is_null()) << key;
    }
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["provider"], "prov");
    EXPECT_EQ(summary["issueCount"], 2);
    EXPECT_EQ(summary["warningCount"], 2);
    EXPECT_FALSE(summary.contains("otelTraceId"));  // an empty trace id adds nothing
  }
}

// max+1 stays at max and min+(-1) stays at min, instead of wrapping to the other end.
TEST(RunSummaryTest, IssueSumsStopAtTheEndsOfTheRangeInsteadOfWrapping) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const Json summary = summarize_run_trace(true, Json::object(), "p", {max, 1, min, -1}, std::nullopt);
  EXPECT_EQ(summary["issueCount"], max);
  EXPECT_EQ(summary["warningCount"], min);
}

TEST(RunSummaryTest, ReadTokenUsageReplacesPerformanceAndLeavesNonObjectsAlone) {
  Json summary{{"performance", {{"other", 1}}}, {"keep", true}};
  const Json metadata{{"promptTokens", 8}, {"cachedInputTokens", 2}};
  // The old performance object is replaced whole, losing "other", and cachedInputTokens is added.
  // Per the expected document, no inputTokens key is added. The ratio is 2/8=0.25.
  read_token_usage(summary, &metadata);
  EXPECT_EQ(summary, parse(R"({"keep": true, "cachedInputTokens": 2,
    "performance": {"cacheHits": {"cachedInputTokens": 2, "inputTokens": 8, "cacheHitRatio": 0.25}}})"));

  Json not_object = Json::array();
  // A non-object summary is returned unchanged.
  read_token_usage(not_object, &metadata);
  EXPECT_EQ(not_object, Json::array());
}

// ---- chat run summary ----

TEST(ChatHarnessSummaryTest, CopiesTheTurnAndCountsHarnessFindings) {
  // issueCount is 2 prompt plus 3 response issues, giving 5, and warningCount is 1+0. turnPlan and
  // the harness objects are not copied, and both token counts are 0.
  const Json result = parse(R"({
    "ok": false, "error": "e", "blocked": true, "aborted": false, "streamed": true,
    "finishReason": "length", "truncated": true, "runContract": {"a": 1}, "contextManifest": [1],
    "supervisorTrace": "s", "egressManifest": {}, "performance": {"ms": 3},
    "promptHarness": {"ok": false, "issues": [1, 2], "warnings": [1]},
    "responseHarness": {"ok": false, "issues": [{}, {}, {}], "warnings": []},
    "turnPlan": {"x": 1}
  })");
  EXPECT_EQ(summarize_harness_issues(result, "anthropic", 1500), parse(R"({
    "ok": false, "error": "e", "provider": "anthropic", "blocked": true, "aborted": false, "streamed": true,
    "finishReason": "length", "truncated": true, "inputTokens": 0, "outputTokens": 0,
    "issueCount": 5, "warningCount": 1,
    "runContract": {"a": 1}, "contextManifest": [1], "supervisorTrace": "s", "egressManifest": {},
    "performance": {"ms": 3},
    "reviewIssueCounts": {"promptErrors": 2, "responseErrors": 3, "promptWarnings": 1, "responseWarnings": 0},
    "durationMs": 1500
  })"));
}

TEST(ChatHarnessSummaryTest, MissingOrMistypedHarnessesCountZero) {
  struct Case {
    std::string result;
    std::int64_t issues, warnings, prompt_errors, response_errors;
  };
  // Only arrays are counted. An issues object, a warnings string, a harness that is an array or
  // null, and a result that is not an object all count 0. The warning sum 2+1=3 shows that
  // warnings are summed across both harnesses.
  const std::vector<Case> cases = {
      {R"({"responseHarness": {"issues": [1, 2, 3]}})", 3, 0, 0, 3},
      {R"({"promptHarness": {"issues": {"a": 1}, "warnings": "w"}})", 0, 0, 0, 0},
      {R"({"promptHarness": [[1]], "responseHarness": null})", 0, 0, 0, 0},
      {R"({"promptHarness": {"warnings": [1, 2]}, "responseHarness": {"warnings": [3]}})", 0, 3, 0, 0},
      {R"([])", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const Json summary = summarize_harness_issues(parse(c.result), "p", std::nullopt);
    EXPECT_EQ(summary["issueCount"], c.issues);
    EXPECT_EQ(summary["warningCount"], c.warnings);
    EXPECT_EQ(summary["reviewIssueCounts"]["promptErrors"], c.prompt_errors);
    EXPECT_EQ(summary["reviewIssueCounts"]["responseErrors"], c.response_errors);
    // This result has no ok member, so ok reads as null; the flag is not defaulted.
    EXPECT_TRUE(summary["ok"].is_null());
    EXPECT_EQ(summary["inputTokens"], 0);
    EXPECT_EQ(summary["outputTokens"], 0);
  }
}

TEST(ChatHarnessSummaryTest, DurationIsClampedAtZeroAndOnlyPresentWhenGiven) {
  struct Case {
    std::optional<std::int64_t> given;
    std::optional<std::int64_t> stored;
  };
  // A negative duration is stored as 0, and no duration leaves no durationMs key.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt}, {-3, 0}, {0, 0}, {42, 42}}) {
    const Json summary = summarize_harness_issues(Json::object(), "p", c.given);
    if (c.stored) {
      EXPECT_EQ(summary["durationMs"], *c.stored);
    } else {
      EXPECT_FALSE(summary.contains("durationMs"));
    }
  }
}

TEST(ChatHarnessReportTest, AddsTheHarnessMaterialOnlyWithTheDebugSetting) {
  auto test_db = talmosk::testing::open_test_db();
  AppDb& db = **test_db;
  const Json result = parse(R"({"ok": true, "promptHarness": {"issues": [1]}, "turnPlan": ["step"]})");

  // With the setting off, the report is exactly the plain harness summary.
  const Json off = build_chat_harness_report(db, result, "p", 7);
  EXPECT_EQ(off, summarize_harness_issues(result, "p", 7));
  EXPECT_FALSE(off.contains("harness"));

  ASSERT_TRUE(set_app_setting(db, "debug_full_run_traces", "true", "1"));
  Json on = build_chat_harness_report(db, result, "p", 7);
  // Harness members the result lacks appear as null, so all five keys are always present.
  EXPECT_EQ(on["harness"], parse(R"({"promptHarness": {"issues": [1]}, "responseHarness": null,
    "contextManifest": null, "turnPlan": ["step"], "toolManifest": null})"));
  on.erase("harness");
  // Apart from the added "harness" key, turning the setting on changes nothing.
  EXPECT_EQ(on, off);
}

}  // namespace run_summaries_test
}  // namespace talmosk::db
