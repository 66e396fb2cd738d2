// The process pipeline set up once from the environment: provider-call spans
// become live client spans that reach the collector by shutdown. It runs in
// a process of its own (its own CTest entry), since the set-up is once per
// process.
#include "telemetry/otel_tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "provider/client/inference_span.hpp"
#include "support/otlp_collector.hpp"
#include "support/protobuf_wire.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/hex_id.hpp"

namespace talmosk::telemetry {
namespace otel_tracing_test {

using testing::all_of;
using testing::decode;
using testing::only;
using testing::ScopedEnv;

std::string attribute_text(const testing::WireField& key_value) {
  const auto fields = decode(key_value.bytes);
  return only(fields, 1).bytes + "=" + only(decode(only(fields, 2).bytes), 1).bytes;
}

TEST(OtelTracing, ProviderCallSpansAreLiveUntilShutdown) {
  testing::OtlpCollector collector;
  const ScopedEnv endpoint("OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url());
  const ScopedEnv delay("OTEL_BSP_SCHEDULE_DELAY", "3600000");
  const ScopedEnv name("OTEL_SERVICE_NAME", std::nullopt);
  ASSERT_TRUE(init_otel_tracing());
  ASSERT_NE(process_tracer_provider(), nullptr);
  {
    const ScopedEnv off("OTEL_SDK_DISABLED", "true");
    ASSERT_TRUE(init_otel_tracing());  // once per process: nothing changes
  }
  ASSERT_NE(process_tracer_provider(), nullptr);

  std::string trace_id;
  {
    auto span = provider::start_inference_span({.operation_name = "chat", .provider_name = "local.llm",
                                                .request_model = "m1", .conversation_id = "run-1", .task_name = "summarize"});
    ASSERT_TRUE(span.enabled());
    trace_id = provider::read_current_trace_id(span).value_or("");
    EXPECT_EQ(trace_id.size(), 32u);
  }
  EXPECT_TRUE(collector.requests().empty()) << "batched, not sent on the caller's thread";
  shutdown_otel_tracing();
  EXPECT_FALSE(provider::start_inference_span({.operation_name = "chat", .request_model = "m1"}).enabled());

  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].content_type, "application/x-protobuf");
  const auto resource_spans = decode(only(decode(requests[0].body), 1).bytes);
  const auto resource = decode(only(resource_spans, 1).bytes);
  EXPECT_EQ(attribute_text(only(resource, 1)), "service.name=tal-mosk-studio");
  const auto scope_spans = decode(only(resource_spans, 2).bytes);
  EXPECT_EQ(only(decode(only(scope_spans, 1).bytes), 1).bytes, "tal-mosk-studio");
  const auto span = decode(only(scope_spans, 2).bytes);
  const auto id = only(span, 1).bytes;
  std::array<std::uint8_t, 16> sent{};
  std::copy(id.begin(), id.end(), sent.begin());
  EXPECT_EQ(encode_hex_id(sent), trace_id);
  EXPECT_EQ(only(span, 2).bytes.size(), 8u);
  EXPECT_EQ(only(span, 5).bytes, "chat m1");
  EXPECT_EQ(only(span, 6).number, 3u);  // client
  EXPECT_LE(only(span, 7).number, only(span, 8).number);
  EXPECT_GT(only(span, 7).number, 1'600'000'000'000'000'000u);
  std::vector<std::string> attributes;
  for (const auto& field : all_of(span, 9)) {
    const auto key_value = decode(field.bytes);
    attributes.push_back(only(key_value, 1).bytes);
  }
  EXPECT_NE(std::find(attributes.begin(), attributes.end(), "gen_ai.conversation.id"), attributes.end());
}

}  // namespace otel_tracing_test
}  // namespace talmosk::telemetry
