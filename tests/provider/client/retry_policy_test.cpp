/*
 * Tests the retry policy: how the attempt count and time budget are read from hints and then the
 * environment, which failure texts count as transient, and where retry progress events go.
 * ScopedEnv sets or clears one variable for each row, and progress is captured by subscribing to
 * the runtime event bus for the length of a test.
 */
#include "provider/client/retry_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/event_bus.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace retry_policy_test {

using core::Json;
using testing::ScopedEnv;

TEST(RetryPolicy, AttemptsFromHintsThenEnvironment) {
  // A hint of 1 or more wins, capped at 10; an absent or zero hint falls to the environment, which
  // takes a leading plus sign but not a leading space, a minus sign, zero or a value past 32 bits.
  // The default is 5, and 99 from the environment is capped to 10.
  const std::tuple<std::optional<std::uint32_t>, std::optional<std::string>, std::uint32_t> cases[] = {
      {std::nullopt, std::nullopt, 5}, {0, std::nullopt, 5},   {25, std::nullopt, 10}, {2, "7", 2},
      {0, "3", 3},                     {std::nullopt, "+3", 3}, {std::nullopt, " 3", 5}, {std::nullopt, "-3", 5},
      {std::nullopt, "0", 5},          {std::nullopt, "4294967296", 5}, {std::nullopt, "99", 10},
  };
  for (const auto& [hint, env, expected] : cases) {
    ScopedEnv scoped(std::string(kMaxRetriesEnv), env);
    const auto hints = hint ? std::optional(ProviderRetryHints{.max_attempts = hint}) : std::nullopt;
    EXPECT_EQ(read_provider_max_attempts(hints), expected) << hint.value_or(99) << " " << env.value_or("unset");
  }
}

TEST(RetryPolicy, BudgetFromHintsThenEnvironment) {
  // A hint below 5000 is ignored in favour of the environment or the default of 75000, and 5000
  // itself is taken; hint and environment alike are capped at 180000, and an environment value
  // past 64 bits falls back to the default.
  const std::tuple<std::optional<std::uint64_t>, std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, std::nullopt, 75000}, {4999, std::nullopt, 75000}, {4999, "6000", 6000},
      {5000, "6000", 5000},                {600000, std::nullopt, 180000}, {std::nullopt, "4999", 75000},
      {std::nullopt, "+200000", 180000},   {std::nullopt, "18446744073709551616", 75000},
  };
  for (const auto& [hint, env, expected] : cases) {
    ScopedEnv scoped(std::string(kRetryBudgetEnv), env);
    const auto hints = hint ? std::optional(ProviderRetryHints{.budget_ms = hint}) : std::nullopt;
    EXPECT_EQ(read_provider_retry_budget(hints), expected) << env.value_or("unset");
  }
}

TEST(RetryPolicy, ClassifiesFailureTexts) {
  // A rate-limit text that mentions an API key, and any text with 401 even beside 503, is not
  // retryable; 429, a wait in ms, "overloaded" in any case and a failed local connection are
  // retryable.
  const std::pair<const char*, bool> cases[] = {
      {"429 Too Many Requests", true},
      {"401 Unauthorized", false},
      {"Invalid API key", false},
      {"Rate limit exceeded for api key", false},
      {"503 and 401", false},
      {"waited 1500 ms", true},
      {"The model is OVERLOADED", true},
      {"Local AI request failed: Connection refused", true},
      {"Something odd", false},
      {"", false},
  };
  for (const auto& [text, retryable] : cases) EXPECT_EQ(is_retryable_provider_error(text), retryable) << text;
}

TEST(RetryPolicy, ProgressGoesOnlyToTheRunOnThisThread) {
  std::vector<std::pair<std::string, Json>> events;
  auto subscription = runtime::subscribe_events(
      [&](std::string_view name, const Json& payload) { events.emplace_back(std::string(name), payload); });

  emit_consult_retry_progress(1, 5, 1500);
  report_provider_retry_progress(1, 5, 1500);
  // Outside any progress scope neither emitter sends an event.
  EXPECT_TRUE(events.empty());

  {
    // Both scopes are open at once, yet each emitter yields one event of its own kind, the consult
    // one from emit_consult_retry_progress and the production one from
    // report_provider_retry_progress.
    ConsultProgressScope consult({.run_id = "run-1", .project_id = "p", .thread_id = "t", .provider_round = 2});
    ChapterProductionProgressScope production(
        {.run_id = "run-2", .project_id = "p", .chapter_id = "c1", .surface = "Editor", .node_id = "act"});
    emit_consult_retry_progress(1, 5, 1500);
    report_provider_retry_progress(2, 5, 3000);
  }
  ASSERT_EQ(events.size(), 2u);
  const Json& consult = events[0].second;
  EXPECT_EQ(events[0].first, "native-consult-progress");
  EXPECT_EQ(consult["runId"], "run-1");
  EXPECT_EQ(consult["status"], "waiting");
  EXPECT_EQ(consult["step"], "provider_retry");
  EXPECT_EQ(consult["phase"], "provider_retry");
  EXPECT_EQ(consult["nodeId"], "await_consult_provider");
  EXPECT_EQ(consult["providerRound"], 2);
  // No tool round was given, so the field is left out.
  EXPECT_FALSE(consult.contains("toolRound"));
  // The detail text carries the attempt, the total and the delay in ms.
  EXPECT_EQ(consult["detail"], "transient provider error \xE2\x80\x94 retry 1/5 in 1500ms");
  EXPECT_EQ(events[1].first, "native-chapter-production-progress");
  EXPECT_EQ(events[1].second["nodeId"], "act");
  EXPECT_EQ(events[1].second["detail"], "transient provider error \xE2\x80\x94 retry 2/5 in 3000ms");
}

TEST(RetryPolicy, ProductionRetryKeepsTheSegmentAndLeavesOutAnEmptyNode) {
  std::vector<Json> events;
  auto subscription = runtime::subscribe_events([&](std::string_view, const Json& payload) { events.push_back(payload); });
  {
    ChapterProductionProgressScope production({.run_id = "run-3",
                                               .project_id = "p",
                                               .chapter_id = "c1",
                                               .surface = "Editor",
                                               .node_id = "",
                                               .task = "translate",
                                               .segment_index = 1,
                                               .segment_total = 3});
    report_provider_retry_progress(2, 4, 1500);
  }
  ASSERT_EQ(events.size(), 1u);
  // An empty node_id leaves nodeId out of the event, while the segment index and total are passed
  // through.
  EXPECT_FALSE(events[0].contains("nodeId"));
  EXPECT_EQ(events[0]["segmentIndex"], 1);
  EXPECT_EQ(events[0]["segmentTotal"], 3);
  EXPECT_EQ(events[0]["detail"], "transient provider error \xE2\x80\x94 retry 2/4 in 1500ms");
}

}  // namespace retry_policy_test
}  // namespace talmosk::provider
