// The process pipeline set up once from the environment: provider-call spans
// become live client spans, and a stored chapter summary is appended to the
// trace file and re-emitted under the live trace id; all of it reaches the
// collector by shutdown. It runs in a process of its own (its own CTest
// entry), since the set-up is once per process.
#include "telemetry/otel_tracing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/log_record.hpp"
#include "db/run_traces.hpp"
#include "provider/client/catalog.hpp"
#include "provider/client/inference_span.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/mock_provider_server.hpp"
#include "support/otlp_collector.hpp"
#include "support/protobuf_wire.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/graph_trace_file.hpp"
#include "telemetry/graph_trace_network.hpp"
#include "telemetry/hex_id.hpp"
#include "telemetry/run_trace_otlp_document.hpp"

namespace talmosk::telemetry {
namespace otel_tracing_test {

using testing::all_of;
using testing::decode;
using testing::only;
using testing::ScopedEnv;

// Renders an OTLP KeyValue as "key=value": field 1 is the key, and field 1 of the AnyValue in
// field 2 is its string value. Only string values are read.
std::string attribute_text(const testing::WireField& key_value) {
  const auto fields = decode(key_value.bytes);
  return only(fields, 1).bytes + "=" + only(decode(only(fields, 2).bytes), 1).bytes;
}

using core::Json;

// Runs during static initialisation, so it takes effect before any test in this process.
const bool kProxiesCleared = testing::clear_proxy_environment();

// Trace and span ids are kept as lowercase hex. The parent is empty when a span has none. Only
// attribute keys and event names are kept.
struct DecodedSpan {
  std::string scope, name, trace_id, span_id, parent_span_id;
  std::uint64_t kind = 0;
  std::vector<std::string> attribute_keys;
  std::vector<std::string> event_names;
};

// Writes each byte as two lowercase hex digits, high nibble first; for example, bytes 0x0A 0xFF
// give "0aff".
std::string hex_of(const std::string& bytes) {
  std::string out;
  for (unsigned char byte : bytes) out += "0123456789abcdef"[byte >> 4], out += "0123456789abcdef"[byte & 0x0F];
  return out;
}

// Every span of every request, with the resource attributes of the first.
std::vector<DecodedSpan> decode_spans(const std::vector<testing::CollectedRequest>& requests,
                                      std::vector<std::string>& resource) {
  // Resource attributes are taken only while `resource` is empty, which in practice means from the
  // first request.
  std::vector<DecodedSpan> spans;
  for (const auto& request : requests) {
    EXPECT_EQ(request.content_type, "application/x-protobuf");
    const auto resource_spans = decode(only(decode(request.body), 1).bytes);
    if (resource.empty()) {
      for (const auto& attribute : all_of(decode(only(resource_spans, 1).bytes), 1)) {
        resource.push_back(attribute_text(attribute));
      }
    }
    const auto scope_spans = decode(only(resource_spans, 2).bytes);
    // Each request holds one scope, so its name applies to every span in it.
    const std::string scope = only(decode(only(scope_spans, 1).bytes), 1).bytes;
    for (const auto& field : all_of(scope_spans, 2)) {
      const auto span = decode(field.bytes);
      // OTLP span fields: 1 is the trace id, 2 the span id, 5 the name, 6 the kind. Field 4 holds
      // the parent, 9 the attributes, and 11 the events, whose field 2 is the name.
      DecodedSpan decoded{.scope = scope, .name = only(span, 5).bytes, .trace_id = hex_of(only(span, 1).bytes),
                          .span_id = hex_of(only(span, 2).bytes), .parent_span_id = {}, .kind = only(span, 6).number,
                          .attribute_keys = {}, .event_names = {}};
      if (const auto parent = all_of(span, 4); !parent.empty()) decoded.parent_span_id = hex_of(parent.front().bytes);
      for (const auto& attribute : all_of(span, 9)) decoded.attribute_keys.push_back(only(decode(attribute.bytes), 1).bytes);
      for (const auto& event : all_of(span, 11)) decoded.event_names.push_back(only(decode(event.bytes), 2).bytes);
      spans.push_back(std::move(decoded));
    }
  }
  return spans;
}

// Every test here runs with the native provider HTTP variable unset and dev telemetry upload
// turned off.
class OtelTracing : public testing::CommandSurfaceTest {
 protected:
  ScopedEnv native_{"TAL_MOSK_NATIVE_PROVIDER_HTTP", std::nullopt};
  ScopedEnv upload_off_{"TAL_MOSK_DEV_TELEMETRY", "0"};
};

TEST_F(OtelTracing, LiveProviderSpanAndTheStoredRunReachTheCollectorByShutdown) {
  testing::OtlpCollector collector;
  testing::MockProviderServer provider_server;
  provider::ScopedCloudApiBaseUrls origins(provider_server.base_url(), provider_server.base_url());
  const std::string trace_file = (db_->dir.path() / "graph-trace.jsonl").string();
  const ScopedEnv endpoint("OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url());
  const ScopedEnv file("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", trace_file);
  const ScopedEnv delay("OTEL_BSP_SCHEDULE_DELAY", "3600000");
  const ScopedEnv name("OTEL_SERVICE_NAME", std::nullopt);
  ASSERT_TRUE(init_otel_tracing());
  ASSERT_NE(process_tracer_provider(), nullptr);
  {
    const ScopedEnv off("OTEL_SDK_DISABLED", "true");
    // A second set-up under OTEL_SDK_DISABLED still reports success and keeps the installed
    // provider.
    ASSERT_TRUE(init_otel_tracing());  // once per process: nothing changes
  }
  ASSERT_NE(process_tracer_provider(), nullptr);
  const auto previous = db::set_run_trace_exporters(graph_trace_exporters());

  // A run that carries a live trace id: its provider call was traced live.
  std::string live_trace_id;
  {
    auto span = provider::start_inference_span({.operation_name = "chat", .provider_name = "openai",
                                                .request_model = "m1", .conversation_id = "r-live", .task_name = "summarize"});
    ASSERT_TRUE(span.enabled());
    // Empty if the span reports no trace id.
    live_trace_id = provider::read_current_trace_id(span).value_or("");
    // The set-up bridged log records: this warning becomes an event of the open span.
    core::log_record(core::LogLevel::Warn, "provider_retry", "retrying the call");
  }
  const Json live_run = {{"runId", "r-live"}, {"task", "summarize"}, {"status", "completed"}, {"createdAt", "1000"},
                         {"otelTraceId", live_trace_id}, {"metadata", {{"runtimeTimings", {{"providerHttpMs", 40}}}}}};
  // Writes the first line of the trace file.
  ASSERT_TRUE(db::record_run_trace(**db_, live_run));

  // A chapter summary against the mock provider: its run is stored under the
  // live trace of its provider call (the reply keeps its shape), so the
  // re-emitted root joins the live provider span in one trace.
  provider_server.reply_json("/v1/chat/completions",
                             {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Summary."}}},
                                            {"finish_reason", "stop"}}}}});
  const Json answer = ok("ai_summarize", {{"request",
                                           {{"settings", {{"apiKey", "sk-mock-openai"}, {"activeApiModel", "gpt-4o-mini"}}},
                                            {"userPrompt", "Chapter."}}}});
  db::set_run_trace_exporters(previous);
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  // The command's answer omits the trace id, but the stored row carries it.
  EXPECT_FALSE(answer.contains("otelTraceId")) << answer.dump();
  const std::string run_id = answer.at("runId").get<std::string>();
  const Json row = **db::get_run_trace(**db_, run_id);
  ASSERT_TRUE(row.at("otelTraceId").is_string()) << row.dump();
  const std::string summary_trace = row.at("otelTraceId").get<std::string>();
  // 32 hex characters, that is, a 16-byte trace id.
  EXPECT_EQ(summary_trace.size(), 32u);

  flush_graph_trace_file();
  std::ifstream in(trace_file);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // One line for the live run and one for the summary run, the second written from the stored
  // row's document.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], core::to_compact_json(build_run_trace_otlp_document(row)));

  EXPECT_TRUE(collector.requests().empty()) << "batched, not sent on the recording thread";
  shutdown_otel_tracing();
  // After shutdown, provider spans are no longer recorded.
  EXPECT_FALSE(provider::start_inference_span({.operation_name = "chat", .request_model = "m1"}).enabled());

  std::vector<std::string> resource;
  const auto spans = decode_spans(collector.requests(), resource);
  EXPECT_EQ(resource, std::vector<std::string>{"service.name=tal-mosk-studio"});
  const auto names_under = [&](const std::string& trace_id, const std::string& scope) {
    std::vector<std::string> names;
    for (const DecodedSpan& span : spans) {
      if (span.trace_id == trace_id && span.scope == scope) names.push_back(span.name);
    }
    return names;
  };
  const std::string reemit = "tal-mosk.run-trace-otel-export";
  EXPECT_EQ(names_under(live_trace_id, "tal-mosk-studio"), std::vector<std::string>{"chat m1"});
  for (const DecodedSpan& span : spans) {
    if (span.trace_id == live_trace_id && span.name == "chat m1") {
      EXPECT_EQ(span.event_names, std::vector<std::string>{"retrying the call"});
    }
  }
  // Its provider latency would give a "gen_ai.client.inference" span; the live one stands instead.
  EXPECT_EQ(names_under(live_trace_id, reemit), std::vector<std::string>{"tal_mosk.memory"});
  EXPECT_EQ(names_under(summary_trace, "tal-mosk-studio"), std::vector<std::string>{"chat gpt-4o-mini"});
  EXPECT_EQ(names_under(summary_trace, reemit), std::vector<std::string>{"tal_mosk.memory"});
  std::size_t live_summary_spans = 0;
  for (const DecodedSpan& span : spans) {
    if (span.scope == reemit && span.name == "tal_mosk.memory") {
      EXPECT_TRUE(span.parent_span_id.empty());
      if (span.trace_id == summary_trace) {
        // The root's span id is an 8-byte hash of "span:<runId>:root", so it can be derived from
        // the run id alone.
        EXPECT_EQ(span.span_id, hashed_hex_id("span:" + run_id + ":root", 8));
      }
    }
    if (span.scope == "tal-mosk-studio" && span.name == "chat gpt-4o-mini") {
      ++live_summary_spans;
      // Kind 3 is CLIENT in the OTLP span kind enum.
      EXPECT_EQ(span.kind, 3u);  // client
      EXPECT_NE(std::find(span.attribute_keys.begin(), span.attribute_keys.end(), "gen_ai.conversation.id"),
                span.attribute_keys.end());
    }
  }
  // Exactly one live span for the summary call, so the call was not exported twice.
  EXPECT_EQ(live_summary_spans, 1u);
}

}  // namespace otel_tracing_test
}  // namespace talmosk::telemetry
