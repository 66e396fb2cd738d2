// The run-trace view of one stored run and the per-model summary of a list
// of them.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "telemetry/run_analytics.hpp"

namespace talmosk::telemetry {
namespace run_analytics_test {

using core::Json;

TEST(RunTraceView, DefaultsAndTheDurationRule) {
  // An empty object yields every key with its default. Text ids are "", chapterId is null, the
  // names are "unknown", status is "failed" and counts are 0.
  const Json bare = build_run_trace_view(Json::object());
  EXPECT_EQ(bare, (Json{{"runId", ""}, {"projectId", ""}, {"chapterId", nullptr}, {"task", "unknown"},
                        {"providerId", "unknown"}, {"modelId", "unknown"}, {"status", "failed"}, {"inputTokens", 0},
                        {"outputTokens", 0}, {"issueCount", 0}, {"warningCount", 0}, {"durationMs", 0}}));

  struct Case {
    const char* name;
    Json run;
    std::int64_t duration;
  };
  // A metadata durationMs that is an integer wins, even 0 or negative. Otherwise updatedAt minus
  // createdAt is used, each parsed as integer text: optional "+", no blanks, no dates. A negative
  // difference gives 0. For example 900 - 1000 = -100, so 0.
  const std::vector<Case> cases = {
      {"metadata duration wins, negative too", {{"metadata", {{"durationMs", -3}}}, {"createdAt", "1"}, {"updatedAt", "9"}}, -3},
      {"zero is a duration", {{"metadata", {{"durationMs", 0}}}, {"createdAt", "1000"}, {"updatedAt", "1500"}}, 0},
      {"a fraction falls through to the times", {{"metadata", {{"durationMs", 1.5}}}, {"createdAt", "1000"}, {"updatedAt", "1500"}}, 500},
      {"times without metadata", {{"metadata", "text"}, {"createdAt", "1000"}, {"updatedAt", "1500"}}, 500},
      {"an update before the creation", {{"createdAt", "1000"}, {"updatedAt", "900"}}, 0},
      {"a leading plus parses", {{"createdAt", "+1000"}, {"updatedAt", "1001"}}, 1},
      {"a leading blank does not", {{"createdAt", " 1000"}, {"updatedAt", "1001"}}, 0},
      {"a sign alone does not", {{"createdAt", "-"}, {"updatedAt", "1"}}, 0},
      {"an iso date does not", {{"createdAt", "2024-01-01T00:00:00Z"}, {"updatedAt", "2024-01-02T00:00:00Z"}}, 0},
      {"out of range does not", {{"createdAt", "0"}, {"updatedAt", "99999999999999999999"}}, 0},
      {"a span past 64 bits stops at the bound",
       {{"createdAt", "-9000000000000000000"}, {"updatedAt", "9000000000000000000"}},
       std::numeric_limits<std::int64_t>::max()},
  };
  // Only durationMs is checked per case. Every other field keeps its default.
  for (const Case& test : cases) EXPECT_EQ(build_run_trace_view(test.run).at("durationMs"), test.duration) << test.name;

  // Type rules: a numeric chapterId passes through, and a non-text task becomes "unknown". Integer
  // token counts are kept even when negative. A float count (2.0) or a text count ("1") becomes 0.
  const Json view = build_run_trace_view(
      {{"runId", "r"}, {"chapterId", 7}, {"status", "completed"}, {"task", 3},
       {"metadata", {{"inputTokens", 5}, {"outputTokens", -2}, {"issueCount", 2.0}, {"warningCount", "1"}}}});
  EXPECT_EQ(view.at("chapterId"), 7);
  EXPECT_EQ(view.at("task"), "unknown");
  EXPECT_EQ(view.at("inputTokens"), 5);
  EXPECT_EQ(view.at("outputTokens"), -2);
  EXPECT_EQ(view.at("issueCount"), 0);
  EXPECT_EQ(view.at("warningCount"), 0);
}

// The extra fields are merged last with update, so a status in extra replaces "completed".
Json run(const char* provider, const char* model, Json extra = Json::object()) {
  Json record = {{"providerId", provider}, {"modelId", model}, {"status", "completed"}};
  record.update(extra);
  return record;
}

TEST(LocalRunAnalytics, GroupsInOrderOfFirstAppearanceAndCountsStatusesExactly) {
  const Json queue = {{"total", 1}};
  const Json review = {{"open", 2}};
  // With no runs, modelSummaries is an empty array, and the queue and review objects are passed
  // through unchanged.
  EXPECT_EQ(summarize_local_run_analytics({}, queue, review),
            (Json{{"modelSummaries", Json::array()}, {"queueSummary", queue}, {"reviewSummary", review}}));

  // Groups appear in order of first appearance: b/m, a/m, unknown/unknown, x:y/z, m/b. A run with
  // no provider or model merges with an explicit unknown/unknown. Status 5 counts as blocked or
  // failed there. ("x","y:z") lands in the "x:y"/"z" group, giving it 2 runs. Of b/m's three
  // statuses only one is completed, and cancelled and running count as neither.
  const std::vector<Json> runs = {
      run("b", "m", {{"status", "completed_with_warnings"}}),
      run("a", "m", {{"status", "failed"}}),
      run("b", "m", {{"status", "Completed"}}),
      Json{{"status", "blocked"}},
      run("b", "m", {{"status", "cancelled"}}),
      Json{{"providerId", "unknown"}, {"modelId", "unknown"}, {"status", 5}},
      run("x:y", "z"),
      run("x", "y:z", {{"status", "running"}}),
      run("m", "b"),
  };
  const Json summaries = summarize_local_run_analytics(runs, queue, review).at("modelSummaries");
  ASSERT_EQ(summaries.size(), 5u);
  struct Expected {
    const char* provider;
    const char* model;
    int runs, completed, blocked_or_failed;
  };
  const std::vector<Expected> expected = {
      {"b", "m", 3, 1, 0}, {"a", "m", 1, 0, 1}, {"unknown", "unknown", 2, 0, 2}, {"x:y", "z", 2, 1, 0}, {"m", "b", 1, 1, 0}};
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const Json& summary = summaries[index];
    EXPECT_EQ(summary.at("providerId"), expected[index].provider) << index;
    EXPECT_EQ(summary.at("modelId"), expected[index].model) << index;
    EXPECT_EQ(summary.at("runs"), expected[index].runs) << index;
    EXPECT_EQ(summary.at("completed"), expected[index].completed) << index;
    EXPECT_EQ(summary.at("blockedOrFailed"), expected[index].blocked_or_failed) << index;
  }
}

TEST(LocalRunAnalytics, AveragesRoundHalvesAwayFromZeroAndRatesStayFloats) {
  struct Case {
    const char* name;
    std::vector<Json> durations;
    std::int64_t sum;
    std::int64_t average;
  };
  const std::vector<Case> cases = {
      {"100.5 rounds up", {100, 101}, 201, 101},
      {"an exact average", {100, 102}, 202, 101},
      {"1.5 rounds up", {1, 2}, 3, 2},
      {"-1.5 rounds down", {-1, -2}, -3, -2},
      {"fractions and texts count 0", {12.5, "7", 4}, 4, 1},
  };
  for (const Case& test : cases) {
    std::vector<Json> runs;
    for (const Json& duration : test.durations) runs.push_back(run("p", "m", {{"durationMs", duration}}));
    const Json summary = summarize_local_run_analytics(runs, nullptr, nullptr).at("modelSummaries")[0];
    EXPECT_EQ(summary.at("durationMs"), test.sum) << test.name;
    EXPECT_EQ(summary.at("averageDurationMs"), test.average) << test.name;
    EXPECT_TRUE(summary.at("averageDurationMs").is_number_integer()) << test.name;
  }

  // Four runs with one warning give warningRate 1/4 = 0.25. inputTokens sums -5 + 0 + 10 + 0 = 5:
  // 2.5 counts as 0, but negatives are kept.
  const std::vector<Json> runs = {run("p", "m", {{"warningCount", 1}, {"inputTokens", -5}}),
                                  run("p", "m", {{"inputTokens", 2.5}}), run("p", "m", {{"inputTokens", 10}}),
                                  run("p", "m")};
  const Json summary = summarize_local_run_analytics(runs, nullptr, nullptr).at("modelSummaries")[0];
  EXPECT_EQ(summary.at("warnings"), 1);
  EXPECT_EQ(summary.at("warningRate"), 0.25);
  EXPECT_EQ(summary.at("inputTokens"), 5);
  EXPECT_TRUE(summary.at("issueRate").is_number_float());
  // A zero rate is still a float and is written as "0.0", not as an integer 0.
  EXPECT_EQ(summary.at("issueRate").dump(), "0.0");
  const Json thirds = summarize_local_run_analytics({run("p", "m", {{"issueCount", 1}}), run("p", "m"), run("p", "m")},
                                                    nullptr, nullptr);
  EXPECT_DOUBLE_EQ(thirds.at("modelSummaries")[0].at("issueRate").get<double>(), 1.0 / 3.0);
}

}  // namespace run_analytics_test
}  // namespace talmosk::telemetry
