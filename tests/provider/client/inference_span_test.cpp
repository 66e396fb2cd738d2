/*
 * Checks that an inference span does nothing when no recorder is in scope, and that with a scoped
 * recorder exactly one span is delivered, carrying the request and streamed-success attributes.
 * SpanSink keeps each ended span so the assertions can read its name and its attribute map, whose
 * values are pulled out with std::get by their stored type.
 */
#include "provider/client/inference_span.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace inference_span_test {

// Appends each span passed to on_span_end, in arrival order, so a test can count and inspect what
// was recorded.
class SpanSink final : public SpanRecorder {
 public:
  void on_span_end(RecordedSpan span) override { spans.push_back(std::move(span)); }
  std::vector<RecordedSpan> spans;
};

const InferenceSpanAttributes kAttributes{.operation_name = "chat",
                                          .provider_name = "openai",
                                          .request_model = "gpt-4o-mini",
                                          .streamed = true,
                                          .temperature = 0.7,
                                          .max_tokens = std::nullopt,
                                          .conversation_id = "run-1",
                                          .task_name = "chat"};

TEST(InferenceSpan, DisabledWithoutARecorder) {
  InferenceSpan span = start_inference_span(kAttributes);
  // With no recorder in scope the span is disabled, yet recording a failure on it is still a valid
  // call, and its trace id reads as absent.
  EXPECT_FALSE(span.enabled());
  record_inference_failure(span, std::chrono::steady_clock::now(), "provider_error", "boom");
  EXPECT_EQ(read_current_trace_id(span), std::nullopt);
}

TEST(InferenceSpan, RecordsRequestAndStreamedSuccess) {
  SpanSink sink;
  {
    ScopedSpanRecorder recorder(sink);
    InferenceSpan span = start_inference_span(kAttributes);
    const auto trace_id = read_current_trace_id(span);
    ASSERT_TRUE(trace_id);
    // A span recorded under a recorder has a trace id 32 characters long.
    EXPECT_EQ(trace_id->size(), 32u);
    record_inference_stream_success(span, std::chrono::steady_clock::now(), "stop",
                                    TokenUsage{.input_tokens = 5, .output_tokens = {}, .total_tokens = {},
                                               .cached_input_tokens = {}},
                                    std::nullopt, 850.0);
  }
  // The span is declared after the recorder, so it is destroyed first when the block closes and
  // its end reaches the sink before the recorder goes away.
  ASSERT_EQ(sink.spans.size(), 1u);
  const auto& attributes = sink.spans[0].attributes;
  EXPECT_EQ(sink.spans[0].name, "chat gpt-4o-mini");
  // Inputs that were not given leave their attributes out: max_tokens was nullopt, no response
  // model was passed, and the output token count was empty.
  EXPECT_FALSE(attributes.contains("gen_ai.request.max_tokens"));
  EXPECT_FALSE(attributes.contains("gen_ai.response.model"));
  EXPECT_FALSE(attributes.contains("gen_ai.usage.output_tokens"));
  EXPECT_EQ(std::get<std::int64_t>(attributes.at("gen_ai.usage.input_tokens")), 5);
  // The 850.0 passed in is stored as 0.85, a division by 1000.
  EXPECT_EQ(std::get<double>(attributes.at("gen_ai.response.time_to_first_chunk")), 0.85);
  EXPECT_EQ(std::get<std::string>(attributes.at("gen_ai.response.finish_reasons")), "stop");
  EXPECT_TRUE(attributes.contains("gen_ai.response.latency_ms"));
  EXPECT_EQ(std::get<bool>(attributes.at("gen_ai.request.stream")), true);
}

}  // namespace inference_span_test
}  // namespace talmosk::provider
