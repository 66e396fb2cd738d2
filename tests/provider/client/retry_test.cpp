/*
 * Drives call_provider_with_retry through a scripted RouterHarness whose seams replace the cloud
 * dispatch and the backoff wait. Each attempt's outcome, duration and streamed deltas come from a
 * list of steps, and a manual clock advances instead of real time passing. The tests check how
 * many attempts are made, the waits between them, and the error text that ends the loop. They also
 * check the progress events sent before each retry, the deltas forwarded while streaming, the
 * output-token limit and span attributes passed to the dispatcher, and how an abort flag stops the
 * call. The retry count and budget environment variables are cleared for each fixture test, so the
 * default policy applies.
 */
#include "provider/client/retry.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "runtime/event_bus.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::provider {
namespace retry_test {

using core::Json;

// The configured key that every cloud_request carries; tests compare it with what the dispatcher
// receives and check that it comes back masked in errors.
constexpr const char* kKey = "sk-test-key-0123456789";

// The cloud side of the router played by a script: each attempt's outcome in
// order, the clock advanced by each attempt's duration, every call recorded.
class RouterHarness {
 public:
  // One scripted attempt: its result, how far it moves the manual clock, and the delta texts it
  // pushes to the stream sender when one is given.
  struct Step {
    core::Result<ProviderReply> outcome;
    std::chrono::milliseconds takes{0};
    std::vector<std::string> deltas{};
  };

  explicit RouterHarness(std::vector<Step> steps) : steps_(std::move(steps)) {}

  // The seams capture this harness by pointer, so it must outlive every call made with them. Both
  // completion seams share take(). The wait seam records each backoff in milliseconds and moves
  // the clock by that amount instead of sleeping; it ignores the abort flag it receives.
  ProviderRouterSeams seams(core::ManualClock* clock) {
    ProviderRouterSeams seams;
    seams.generate_completion = [this, clock](const CloudDispatchCall& call) { return take(call, std::nullopt, clock); };
    seams.stream_completion = [this, clock](const CloudDispatchCall& call,
                                            const std::optional<StreamDeltaSender>& deltas) {
      return take(call, deltas, clock);
    };
    seams.wait = [this, clock](std::chrono::milliseconds wait, const AbortFlag&) {
      waits.push_back(wait.count());
      clock->advance(wait);
      return true;
    };
    return seams;
  }

  // What one dispatch call carried, copied out so assertions can run after the call; had_deltas
  // tells whether a stream sender was handed to that attempt.
  struct Seen {
    std::string slot;
    std::string key;
    std::string model;
    std::optional<std::uint32_t> max_tokens;
    InferenceSpanAttributes attributes;
    bool had_deltas;
  };
  std::vector<Seen> calls;
  std::vector<std::int64_t> waits;

 private:
  // Records the call, then picks the step by call count. Once the script runs out the last step
  // repeats, so a one-step script of failures fails every attempt the policy allows, for example
  // five calls under the default policy.
  core::Result<ProviderReply> take(const CloudDispatchCall& call, const std::optional<StreamDeltaSender>& deltas,
                                   core::ManualClock* clock) {
    calls.push_back({std::string(call.slot_id), call.api_key, std::string(call.model_id),
                     call.request.max_output_tokens, call.attributes, deltas.has_value()});
    const Step& step = steps_.at(std::min(calls.size() - 1, steps_.size() - 1));
    // Advancing the clock before returning makes the attempt's duration count against the retry
    // budget.
    if (clock != nullptr) clock->advance(step.takes);
    for (const std::string& text : step.deltas) {
      // Deltas are forwarded only when the router handed this attempt a sender; otherwise they are
      // dropped.
      if (deltas) deltas->send({text, false});
    }
    return step.outcome;
  }
  std::vector<Step> steps_;
};

ProviderReply reply_with(std::string text) {
  ProviderReply reply;
  reply.text = std::move(text);
  reply.provider_id = "openai";
  return reply;
}

// A chat request with the test key; extra settings are merged over it with update, so a caller can
// add a service or replace apiKey.
ProviderRequest cloud_request(Json extra = Json::object()) {
  ProviderRequest request;
  request.task = "chat";
  request.run_id = "run-7";
  request.settings = {{"apiKey", kKey}};
  request.settings.update(extra);
  request.messages = {{"user", "Hello"}};
  return request;
}

class RouterTest : public ::testing::Test {
 protected:
  // The scoped clock declared after it installs this manual clock for the test's lifetime; member
  // order matters because the scope needs the clock already built.
  core::ManualClock clock_{core::SystemTime(std::chrono::hours(1000))};
  core::ScopedClock scoped_clock_{clock_};
  // Passing nullopt clears both overrides for the test, so the assertions see the retry policy's
  // defaults.
  testing::ScopedEnv attempts_env_{"TAL_MOSK_PROVIDER_MAX_RETRIES", std::nullopt};
  testing::ScopedEnv budget_env_{"TAL_MOSK_PROVIDER_RETRY_BUDGET_MS", std::nullopt};
};

// With no hints and a 429 failure, the default policy makes five attempts with waits doubling from
// 1500 ms: 1500, 3000, 6000 and 12000, for 22500 ms in all.
TEST_F(RouterTest, DefaultPolicyWaitsAndReportsBeforeEachRetry) {
  std::vector<std::pair<std::string, Json>> events;
  auto subscription = runtime::subscribe_events(
      [&](std::string_view name, const Json& payload) { events.emplace_back(std::string(name), payload); });
  RouterHarness harness({{core::fail("OpenAI returned HTTP 429: slow down")}});
  // Both progress scopes are open, so each retry emits two events, the chapter production one
  // first and then the consult one, giving eight events for four retries.
  ConsultProgressScope consult({.run_id = "run-7", .project_id = "p1", .thread_id = "t1", .provider_round = 1});
  ChapterProductionProgressScope production(
      {.run_id = "run-7", .project_id = "p1", .chapter_id = "c1", .surface = "Batch", .node_id = "act"});

  auto reply = call_provider_with_retry(cloud_request(), std::nullopt, nullptr, harness.seams(&clock_));

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "All AI providers failed: OpenAI returned HTTP 429: slow down");
  EXPECT_EQ(harness.calls.size(), 5u);
  EXPECT_EQ(harness.waits, (std::vector<std::int64_t>{1500, 3000, 6000, 12000}));
  ASSERT_EQ(events.size(), 8u);
  const std::uint64_t waits[] = {1500, 3000, 6000, 12000};
  for (std::size_t i = 0; i < 4; ++i) {
    // Retry numbers count from one against the five attempts, and the wait shown is the one the
    // wait seam received for that retry.
    const std::string detail = "transient provider error \xE2\x80\x94 retry " + std::to_string(i + 1) + "/5 in " +
                               std::to_string(waits[i]) + "ms";
    const auto& [production_name, production_payload] = events[2 * i];
    const auto& [consult_name, consult_payload] = events[2 * i + 1];
    EXPECT_EQ(production_name, "native-chapter-production-progress");
    EXPECT_EQ(production_payload["detail"], detail);
    EXPECT_EQ(production_payload["status"], "waiting");
    EXPECT_EQ(production_payload["nodeId"], "act");
    EXPECT_EQ(consult_name, "native-consult-progress");
    EXPECT_EQ(consult_payload["detail"], detail);
    EXPECT_EQ(consult_payload["step"], "provider_retry");
    EXPECT_EQ(consult_payload["nodeId"], "await_consult_provider");
    EXPECT_EQ(consult_payload["providerRound"], 1);
  }
  // The key from settings reaches the dispatcher unmasked, and with no apiService both the slot
  // and the span provider name are openai.
  EXPECT_EQ(harness.calls[0].key, kKey);
  EXPECT_EQ(harness.calls[0].slot, "openai");
  EXPECT_EQ(harness.calls[0].attributes.provider_name, "openai");
}

// Hints override the defaults within limits: attempts are capped at ten, a 50 ms base gives the
// 1500 ms default back, and a 20000 ms base is cut to the 15000 ms ceiling that also caps later
// doublings.
TEST_F(RouterTest, HintsShapeAttemptsAndWaits) {
  struct Case {
    const char* name;
    ProviderRetryHints hints;
    std::size_t attempts;
    std::vector<std::int64_t> waits;
  };
  // In the capped row the waits double from 1500 ms until they reach 15000 ms and stay there: nine
  // waits for ten attempts, totalling 97500 ms, within the 180000 ms budget. A 3000 ms budget is
  // not applied and leaves the 1500 ms wait in place.
  const Case cases[] = {
      {"one attempt", {.max_attempts = 1}, 1, {}},
      {"capped at ten", {.max_attempts = 50, .budget_ms = 180000}, 10,
       {1500, 3000, 6000, 12000, 15000, 15000, 15000, 15000, 15000}},
      {"small budget ignored", {.max_attempts = 2, .budget_ms = 3000}, 2, {1500}},
      {"small base ignored", {.max_attempts = 2, .base_delay_ms = 50}, 2, {1500}},
      {"large base capped", {.max_attempts = 2, .base_delay_ms = 20000}, 2, {15000}},
  };
  for (const Case& row : cases) {
    // A fresh harness per row keeps the previous row's calls and waits out of the comparison.
    RouterHarness harness({{core::fail("503 Service Unavailable")}});
    ProviderRequest request = cloud_request();
    request.provider_retry = row.hints;
    auto reply = call_provider_with_retry(request, std::nullopt, nullptr, harness.seams(&clock_));
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error(), "All AI providers failed: 503 Service Unavailable") << row.name;
    EXPECT_EQ(harness.calls.size(), row.attempts) << row.name;
    EXPECT_EQ(harness.waits, row.waits) << row.name;
  }
}

// The budget counts attempt durations as well as waits. In the first block the first attempt takes
// 1000 ms and the wait seam receives 3500 ms rather than the 4000 ms base. The second attempt then
// ends at 5500 ms, past the 5000 ms budget, so the loop stops after two attempts and states the
// budget in seconds.
TEST_F(RouterTest, BudgetEndsTheLoopWithItsTexts) {
  const ProviderRetryHints hints{.budget_ms = 5000, .base_delay_ms = 4000};
  {
    RouterHarness harness({{core::fail("network down"), std::chrono::milliseconds(1000)}});
    ProviderRequest request = cloud_request();
    request.provider_retry = hints;
    auto reply = call_provider_with_retry(request, std::nullopt, nullptr, harness.seams(&clock_));
    EXPECT_EQ(harness.waits, (std::vector<std::int64_t>{3500}));
    EXPECT_EQ(reply.error(),
              "All AI providers failed: cloud-generate: retries exceeded 5s budget after 2 attempt(s). Last error: "
              "network down");
  }
  {
    // After a 4600 ms first attempt the loop ends without any wait. The streaming path reports the
    // budget without the seconds or the attempt count.
    RouterHarness harness({{core::fail("timed out"), std::chrono::milliseconds(4600)}});
    ProviderRequest request = cloud_request();
    request.provider_retry = hints;
    request.stream = true;
    auto reply = call_provider_with_retry(request, std::nullopt, nullptr, harness.seams(&clock_));
    EXPECT_TRUE(harness.waits.empty());
    EXPECT_EQ(reply.error(), "All AI providers failed: cloud-stream: retries exceeded budget. Last error: timed out");
  }
}

// Errors that retrying cannot cure end the loop after one attempt with no wait, and the message
// still carries the All AI providers failed prefix.
TEST_F(RouterTest, LastingFailuresEndAfterOneAttempt) {
  struct Case {
    const char* name;
    Json settings;
    std::optional<std::string> dispatcher_error;
    std::string expected;
  };
  // A 401 in the text outweighs the 503 that would otherwise be retried. Rows with no dispatcher
  // error use the real dispatcher, which refuses a missing key, an unknown service or a key with a
  // line break. A key echoed back in an error is replaced by [REDACTED].
  const Case cases[] = {
      {"401 wins over 503", {{"apiKey", kKey}}, "HTTP 401 after 503", "All AI providers failed: HTTP 401 after 503"},
      {"no key", Json::object(), std::nullopt, "All AI providers failed: OpenAI API key is not configured."},
      {"no gemini key", {{"apiService", "gemini"}, {"apiKey", kKey}}, std::nullopt,
       "All AI providers failed: Gemini API key is not configured."},
      {"unknown slot", {{"useFakeProvider", true}, {"apiService", "mistral"}}, std::nullopt,
       "All AI providers failed: No provider registered for profile \"fake:v1\" (apiService \"mistral\")."},
      {"key echoed by the provider is masked", {{"apiKey", kKey}},
       std::string("Incorrect API key provided: ") + kKey,
       "All AI providers failed: Incorrect API key provided: [REDACTED]"},
      {"default dispatcher refuses a key that is no header value", {{"apiKey", "sk-line\nbreak"}}, std::nullopt,
       "All AI providers failed: Invalid OpenAI auth header: failed to parse header value"},
  };
  for (const Case& row : cases) {
    RouterHarness harness({{core::fail(row.dispatcher_error.value_or(""))}});
    ProviderRouterSeams seams = harness.seams(&clock_);
    // Only the completion seam is swapped back to the default; the harness wait seam stays, so an
    // empty waits list proves no retry was scheduled.
    if (!row.dispatcher_error) seams.generate_completion = default_provider_router_seams().generate_completion;
    ProviderRequest request = cloud_request();
    request.settings = row.settings;
    auto reply = call_provider_with_retry(request, std::nullopt, nullptr, seams);
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error(), row.expected) << row.name;
    EXPECT_TRUE(harness.waits.empty()) << row.name;
  }
}

// When streaming, the first attempt gets the caller's sender and its delta Hel goes out. The retry
// gets none, so its Hello delta is dropped and only the final reply carries that text.
TEST_F(RouterTest, OnlyTheFirstStreamedAttemptForwardsDeltas) {
  RouterHarness harness({{core::fail("503 busy"), std::chrono::milliseconds(0), {"Hel"}},
                         {reply_with("Hello"), std::chrono::milliseconds(0), {"Hello"}}});
  auto [sender, receiver] = make_stream_delta_channel();
  ProviderRequest request = cloud_request();
  request.stream = true;
  auto reply = call_provider_with_retry(request, sender, nullptr, harness.seams(&clock_));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "Hello");
  ASSERT_EQ(harness.calls.size(), 2u);
  EXPECT_TRUE(harness.calls[0].had_deltas);
  EXPECT_FALSE(harness.calls[1].had_deltas);
  {
    // Moving the sender into a scope that ends destroys it, so the receive loop below stops once
    // the buffered deltas are read instead of waiting for more.
    auto consumed = std::move(sender);
  }
  std::vector<std::string> received;
  while (auto delta = receiver.receive()) received.push_back(delta->text);
  EXPECT_EQ(received, std::vector<std::string>{"Hel"});
}

TEST_F(RouterTest, OutputLimitAndSpanAttributes) {
  // Each row is requested limit, cap and expected value: the smaller of the two when both are set,
  // whichever is set otherwise, and none when neither is.
  const std::tuple<std::optional<std::uint32_t>, std::optional<std::uint32_t>, std::optional<std::uint32_t>> limits[] =
      {{4000, 2048, 2048}, {std::nullopt, 2048, 2048}, {1000, std::nullopt, 1000}, {std::nullopt, std::nullopt, {}}};
  for (const auto& [limit, cap, expected] : limits) {
    RouterHarness harness({{reply_with("ok")}});
    // Choosing gemini makes geminiApiKey the key sent; the apiKey from cloud_request is not used.
    ProviderRequest request = cloud_request({{"apiService", "gemini"}, {"geminiApiKey", "g-key-123456"}});
    request.task = "Translate";
    request.temperature = 0.3;
    request.max_output_tokens = limit;
    request.max_output_tokens_cap = cap;
    ASSERT_TRUE(call_provider_with_retry(request, std::nullopt, nullptr, harness.seams(&clock_)));
    ASSERT_EQ(harness.calls.size(), 1u);
    const auto& seen = harness.calls[0];
    EXPECT_EQ(seen.max_tokens, expected);
    EXPECT_EQ(seen.attributes.max_tokens, expected);
    EXPECT_EQ(seen.slot, "gemini");
    EXPECT_EQ(seen.key, "g-key-123456");
    // With no model in settings the gemini slot uses gemini-2.5-flash. The span attributes take
    // the run id as the conversation id and keep the task's case as given.
    EXPECT_EQ(seen.model, "gemini-2.5-flash");
    EXPECT_EQ(seen.attributes.operation_name, "generate_content");
    EXPECT_EQ(seen.attributes.provider_name, "gcp.gen_ai");
    EXPECT_EQ(seen.attributes.conversation_id, "run-7");
    EXPECT_EQ(seen.attributes.task_name, "Translate");
    EXPECT_EQ(seen.attributes.temperature, 0.3);
  }
  ProviderRequest streamed = cloud_request();
  streamed.task = "extract";
  streamed.stream = true;
  // The operation name depends only on streaming, not on the task: chat when streamed,
  // generate_content otherwise.
  EXPECT_EQ(inference_operation_name(streamed), "chat");
  streamed.stream = false;
  EXPECT_EQ(inference_operation_name(streamed), "generate_content");
}

// Runs the call on another thread with the default wait seam. The first progress event, emitted
// before the first backoff wait, releases the main thread to set the abort flag. The call must
// then fail as aborted, with one attempt made and no further events.
TEST(RouterAbort, AnAbortDuringABackoffWaitEndsTheCallWithNoLaterProgress) {
  std::latch waiting(1);
  std::mutex events_mutex;
  std::size_t progress_events = 0;
  // The handler may run on the call's thread, so the counter is guarded by the mutex. Only the
  // first event counts the latch down, since counting a latch below zero is undefined behaviour.
  auto subscription = runtime::subscribe_events([&](std::string_view, const Json&) {
    bool first = false;
    {
      std::lock_guard lock(events_mutex);
      first = ++progress_events == 1;
    }
    if (first) waiting.count_down();
  });
  std::atomic<int> attempts = 0;
  ProviderRouterSeams seams = default_provider_router_seams();
  seams.generate_completion = [&](const CloudDispatchCall&) -> core::Result<ProviderReply> {
    ++attempts;
    return core::fail("429 Too Many Requests");
  };
  auto abort = std::make_shared<std::atomic<bool>>(false);
  auto call = std::async(std::launch::async, [&] {
    // Opened inside the task, on the thread that runs the call, so the retry progress that
    // releases the latch is emitted.
    ConsultProgressScope consult({.run_id = "r", .project_id = "p", .thread_id = "t", .provider_round = 0});
    return call_provider_with_retry(cloud_request(), std::nullopt, abort, seams);
  });
  waiting.wait();
  abort->store(true);
  auto reply = call.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Provider request aborted.");
  EXPECT_EQ(attempts.load(), 1);
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(progress_events, 1u);
}

// An abort flag that is already set makes the call fail at once without any dispatch.
TEST(RouterAbort, AnAbortBeforeTheCallStartsNothing) {
  int attempts = 0;
  ProviderRouterSeams seams = default_provider_router_seams();
  seams.generate_completion = [&](const CloudDispatchCall&) -> core::Result<ProviderReply> {
    ++attempts;
    return reply_with("never");
  };
  auto reply = call_provider_with_retry(cloud_request(), std::nullopt, std::make_shared<std::atomic<bool>>(true), seams);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Provider request aborted.");
  EXPECT_EQ(attempts, 0);
}

}  // namespace retry_test
}  // namespace talmosk::provider
