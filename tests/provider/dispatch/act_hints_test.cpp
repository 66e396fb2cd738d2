// The hint records' readers and the graph request readers built on them.
#include "provider/dispatch/act_hints.hpp"

#include <gtest/gtest.h>

#include "provider/dispatch/graph_request_readers.hpp"

namespace talmosk::provider {
namespace act_hints_test {

using core::Json;

// Retry hints are read from an object by exact key, or from an array by position in the order
// maxAttempts, budgetMs, baseDelayMs. A null in either form leaves that field unset.
TEST(ActHints, RetryHintsByKeyOrPosition) {
  struct Case {
    const char* text;
    std::optional<ProviderRetryHints> expected;  // nothing: an error
  };
  // Keys are case-sensitive: "MaxAttempts" and unknown keys are ignored, not rejected. Only
  // non-negative integer literals that fit are accepted: 3.5, 3.0, 1e4, -1 and 4294967296 (2^32)
  // all fail the whole read, as do a string number, an array of four values and any scalar.
  const Case cases[] = {
      {"{}", ProviderRetryHints{}},
      {R"({"maxAttempts": null, "budgetMs": 20000})", ProviderRetryHints{.budget_ms = 20000}},
      {R"({"maxAttempts": 3, "other": "x", "MaxAttempts": 9})", ProviderRetryHints{.max_attempts = 3}},
      {R"({"maxAttempts": 3.5, "budgetMs": 20000})", std::nullopt},
      {R"({"maxAttempts": -1})", std::nullopt},
      {R"({"maxAttempts": 3.0})", std::nullopt},
      {R"({"maxAttempts": 4294967296})", std::nullopt},
      {R"({"budgetMs": 1e4})", std::nullopt},
      {R"({"baseDelayMs": "500"})", std::nullopt},
      {"[3, 20000]", ProviderRetryHints{.max_attempts = 3, .budget_ms = 20000}},
      {"[null, null, 500]", ProviderRetryHints{.base_delay_ms = 500}},
      {"[3, 20000, 500, 1]", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"\"3\"", std::nullopt},
  };
  // Whether a value was read is checked first, so fields are compared only when both sides hold a
  // value.
  for (const Case& row : cases) {
    auto read = deserialize_provider_retry_hints(Json::parse(row.text));
    ASSERT_EQ(read.has_value(), row.expected.has_value()) << row.text;
    if (!read) continue;
    EXPECT_EQ(read->max_attempts, row.expected->max_attempts) << row.text;
    EXPECT_EQ(read->budget_ms, row.expected->budget_ms) << row.text;
    EXPECT_EQ(read->base_delay_ms, row.expected->base_delay_ms) << row.text;
  }
}

// Local adapter hints nest a sampling record. The positional form is [sampling,
// truncationRetryOnLength, multiplier], and the sampling part may itself be positional.
TEST(ActHints, LocalAdapterHintsWithTheirSampling) {
  struct Case {
    const char* text;
    bool ok;
    LocalAdapterHints expected;
  };
  // Each expected value starts from the defaults and changes a single field, so the comparisons
  // also show that unmentioned fields keep their defaults.
  LocalAdapterHints top_p{};
  top_p.sampling.top_p = 0.8;
  LocalAdapterHints retrying{};
  retrying.truncation_retry_on_length = true;
  LocalAdapterHints positional{};
  positional.sampling = {0.5, 0.1, 1.0, 64};
  positional.truncation_retry_max_tokens_multiplier = 2;
  // Unlike retry hints, a null topP is rejected here. A string "true" is rejected for the flag,
  // while a misspelled "topp" is ignored. A four-element top-level array fails, even though its
  // first three values are valid.
  const Case cases[] = {
      {"{}", true, {}},
      {R"({"sampling": {"topP": 0.8}})", true, top_p},
      {R"({"sampling": {"topP": null}})", false, {}},
      {R"({"truncationRetryOnLength": true})", true, retrying},
      {R"({"truncationRetryOnLength": "true"})", false, {}},
      {R"({"sampling": {"repeatLastN": 4294967296}})", false, {}},
      {R"({"sampling": {"topp": 0.1}})", true, {}},
      {R"([[0.5, 0.1, 1, 64], false, 2])", true, positional},
      {R"([{}, false, 1.25, 0])", false, {}},
      {"7", false, {}},
  };
  for (const Case& row : cases) {
    auto read = deserialize_local_adapter_hints(Json::parse(row.text));
    ASSERT_EQ(read.has_value(), row.ok) << row.text;
    if (!read) continue;
    EXPECT_DOUBLE_EQ(read->sampling.top_p, row.expected.sampling.top_p) << row.text;
    EXPECT_DOUBLE_EQ(read->sampling.min_p, row.expected.sampling.min_p) << row.text;
    EXPECT_DOUBLE_EQ(read->sampling.repeat_penalty, row.expected.sampling.repeat_penalty) << row.text;
    EXPECT_EQ(read->sampling.repeat_last_n, row.expected.sampling.repeat_last_n) << row.text;
    EXPECT_EQ(read->truncation_retry_on_length, row.expected.truncation_retry_on_length) << row.text;
    EXPECT_DOUBLE_EQ(read->truncation_retry_max_tokens_multiplier,
                     row.expected.truncation_retry_max_tokens_multiplier)
        << row.text;
  }
  // A null sampling value is rejected. A one-element array [0.7] fills only the first position,
  // and repeat_last_n keeps its default of 256.
  EXPECT_FALSE(deserialize_local_sampling_hints(Json(nullptr)));
  EXPECT_EQ(deserialize_local_sampling_hints(Json::parse("[0.7]"))->repeat_last_n, 256u);
}

// The output limit is maxOutputTokens times maxTokensMultiplier. Examples: 4096×0.25 = 1024;
// 4096×0.0001 ≈ 0.41 gives 1; 3×1.5 = 4.5 gives 5; 100×2 = 200. A non-integer, negative or
// over-range maxOutputTokens falls back to 8192, as does a string multiplier. 4e9×4 saturates at
// 4294967295, and 0 becomes 1.
TEST(GraphRequestReaders, OutputLimitAndSampling) {
  struct Case {
    const char* document;
    std::uint32_t limit;
  };
  const Case cases[] = {
      {R"({"maxOutputTokens": 4096, "orchestrationHints": {"maxTokensMultiplier": 0.25}})", 1024},
      {R"({"maxOutputTokens": 4096, "orchestrationHints": {"maxTokensMultiplier": 0.0001}})", 1},
      {R"({"maxOutputTokens": 3, "orchestrationHints": {"maxTokensMultiplier": 1.5}})", 5},
      {R"({"maxOutputTokens": 100, "orchestrationHints": {"maxTokensMultiplier": 2}})", 200},
      {R"({"maxOutputTokens": 4096.0})", 8192},
      {R"({"maxOutputTokens": -1})", 8192},
      {R"({"maxOutputTokens": 5000000000})", 8192},
      {R"({"maxOutputTokens": 4000000000, "orchestrationHints": {"maxTokensMultiplier": 4}})", 4294967295u},
      {R"({"orchestrationHints": {"maxTokensMultiplier": "2"}})", 8192},
      {R"({"maxOutputTokens": 0})", 1},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(read_round_sampling(Json::parse(row.document)).max_output_tokens, row.limit) << row.document;
  }
  // An integer temperature of 1 reads as 1.0. A string "true" does not enable reasoning summaries.
  // A cap of 5000000000 is too large, so it is dropped rather than clamped.
  const Json document = Json::parse(
      R"({"orchestrationHints": {"temperature": 1, "reasoningSummaryEnabled": "true"},
          "modelLayerHints": {"maxOutputTokensCap": 5000000000}})");
  const RoundSampling sampling = read_round_sampling(document);
  EXPECT_DOUBLE_EQ(sampling.temperature, 1.0);
  EXPECT_FALSE(sampling.max_output_tokens_cap);
  EXPECT_FALSE(read_reasoning_summary_enabled(document));
  // Without hints the temperature defaults to 0.4.
  EXPECT_DOUBLE_EQ(read_round_sampling(Json::object()).temperature, 0.4);
  EXPECT_EQ(read_round_sampling(Json::parse(R"({"modelLayerHints": {"maxOutputTokensCap": 900}})"))
                .max_output_tokens_cap,
            900u);
  EXPECT_TRUE(
      read_reasoning_summary_enabled(Json::parse(R"({"orchestrationHints": {"reasoningSummaryEnabled": true}})")));
}

// Each reader drops a block it cannot read instead of failing the document: the local hints with a
// null topP vanish while the retry hints and the envelope beside them are still read.
TEST(GraphRequestReaders, HintsAndEnvelopeReadOrDrop) {
  const Json document = Json::parse(R"({
    "orchestrationHints": {"providerRetry": {"maxAttempts": 2}},
    "localAdapterHints": {"sampling": {"topP": null}},
    "providerToolEnvelope": {"version": "tal-mosk.tools.v1", "definitions": []}})");
  EXPECT_EQ(read_provider_retry_hints(document)->max_attempts, 2u);
  EXPECT_FALSE(read_local_adapter_hints(document));
  EXPECT_TRUE(read_provider_tool_envelope(document));
  EXPECT_FALSE(read_provider_retry_hints(Json::parse(R"({"orchestrationHints": {"providerRetry": [1, 2, 3, 4]}})")));
  EXPECT_TRUE(read_local_adapter_hints(Json::parse(R"({"localAdapterHints": {}})")));
  // An envelope with another version, with no version, or that is not an object is dropped.
  for (const char* envelope : {R"({"version": "tal-mosk.tools.v2"})", R"({"definitions": []})", "5"}) {
    EXPECT_FALSE(read_provider_tool_envelope(Json{{"providerToolEnvelope", Json::parse(envelope)}})) << envelope;
  }
}

TEST(GraphRequestReaders, PromptMessagesOutputAndActSettings) {
  // With the flag set, a non-empty system prompt is folded into the user message after a blank
  // line. An empty one stays as an empty system message. Without the flag, the two are kept
  // separate.
  EXPECT_EQ(build_prompt_messages("Sys", "User", true), (std::vector<ProviderMessage>{{"user", "Sys\n\nUser"}}));
  EXPECT_EQ(build_prompt_messages("", "User", true),
            (std::vector<ProviderMessage>{{"system", ""}, {"user", "User"}}));
  EXPECT_EQ(build_prompt_messages("Sys", "User", false),
            (std::vector<ProviderMessage>{{"system", "Sys"}, {"user", "User"}}));

  ProviderReply bare;
  bare.streamed = true;
  // A bare reply still has every metadata key, each as null, and provider reads "unknown" when no
  // id is set.
  EXPECT_EQ(build_provider_output(bare), Json::parse(R"({
    "text": "", "provider": "unknown", "reasoningSummary": null, "streamed": true, "aborted": false,
    "truncated": false, "providerToolEnvelope": null,
    "metadata": {"finishReason": null, "promptTokens": null, "completionTokens": null, "totalTokens": null,
                 "cachedInputTokens": null, "otelTraceId": null, "retryAttempts": null}})"));
  ProviderReply full;
  full.text = "Hi";
  full.provider_id = "openai";
  // Only the total is set, so only totalTokens is non-null in the metadata.
  full.usage = TokenUsage{std::nullopt, std::nullopt, 9, std::nullopt};
  full.retry_attempts = 2;
  full.tool_envelope = fresh_provider_tool_envelope();
  const Json output = build_provider_output(full);
  EXPECT_EQ(output["metadata"]["totalTokens"], 9);
  EXPECT_TRUE(output["metadata"]["promptTokens"].is_null());
  EXPECT_EQ(output["metadata"]["retryAttempts"], 2);
  EXPECT_EQ(output["providerToolEnvelope"]["version"], "tal-mosk.tools.v1");

  // Settings are read from productionActRequest.request.settings. A request that is not an object
  // yields an empty object rather than an error.
  EXPECT_EQ(read_production_act_settings(
                Json::parse(R"({"productionActRequest": {"request": {"settings": {"modelId": "m"}}}})")),
            (Json{{"modelId", "m"}}));
  EXPECT_EQ(read_production_act_settings(Json::parse(R"({"productionActRequest": {"request": 3}})")), Json::object());
}

}  // namespace act_hints_test
}  // namespace talmosk::provider
