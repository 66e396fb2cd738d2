#include "telemetry/run_trace_otlp_document.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal_text.hpp"
#include "core/hash.hpp"
#include "core/saturating.hpp"
#include "core/unicode.hpp"

namespace talmosk::telemetry {

using core::Json;

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr int kSpanKindInternal = 1;
constexpr int kSpanKindServer = 2;
constexpr int kSpanKindClient = 3;

// A JSON string with white space trimmed, counted only when something is left.
std::optional<std::string> otlp_text_at(const Json* holder, std::string_view key) {
  if (holder == nullptr) return std::nullopt;
  std::string text = core::trimmed_string_at(*holder, key);
  if (text.empty()) return std::nullopt;
  return text;
}

// A non-negative JSON integer (no fraction, no exponent).
std::optional<std::uint64_t> otlp_count_at(const Json* holder, std::string_view key) {
  if (holder == nullptr) return std::nullopt;
  const Json* value = core::find_key(*holder, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::int64_t> otlp_timestamp_at(const Json* holder, std::string_view key) {
  const auto text = otlp_text_at(holder, key);
  return text ? parse_trimmed_i64(*text) : std::nullopt;
}

const Json* otlp_object_at(const Json* holder, std::string_view key) {
  if (holder == nullptr) return nullptr;
  const Json* value = core::find_key(*holder, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

std::int64_t count_as_ms(std::uint64_t count) {
  return count > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(count);
}

std::int64_t saturating_sub(std::int64_t left, std::int64_t right) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(left, right, &difference)) return difference;
  return right < 0 ? kI64Max : std::numeric_limits<std::int64_t>::min();
}

std::int64_t wall_clock_ms() { return core::parse_signed_decimal(core::get_unix_time_ms()).value_or(0); }

bool is_valid_trace_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Graph kind and root span name share the grouping of tasks.
struct TaskGroup {
  std::string graph_kind;
  std::string root_name;
};

TaskGroup task_group(const std::string& lowered_task) {
  if (lowered_task == "chat") return {"consult", "tal_mosk.consult"};
  if (lowered_task == "revise" || lowered_task == "preview" || lowered_task == "translate") {
    return {"production", "tal_mosk.production"};
  }
  if (lowered_task == "memory" || lowered_task == "summarize") return {"memory", "tal_mosk.memory"};
  return {lowered_task, "tal_mosk.run"};
}

std::string provider_name(const std::optional<std::string>& provider_id) {
  if (!provider_id) return "unknown";
  const std::string lowered = core::to_lower_ascii(*provider_id);
  if (lowered.find("openai") != std::string::npos) return "openai";
  if (lowered.find("gemini") != std::string::npos) return "gcp.gen_ai";
  if (lowered.find("local") != std::string::npos) return "local.llm";
  return lowered;
}

// The values every span of one run shares.
struct OtlpRun {
  std::string run_id;
  std::string task;
  std::string status;
  TaskGroup group;
  std::string trace_id;
  std::int64_t start_ms = 0;
  std::int64_t duration_ms = 1;
  std::int64_t end_ms = 0;
};

std::string run_trace_id(const Json& record, const Json* metadata, const std::string& run_id) {
  std::optional<std::string> candidate = otlp_text_at(&record, "otelTraceId");
  if (!candidate) candidate = otlp_text_at(metadata, "otelTraceId");
  if (candidate && is_valid_trace_id(*candidate)) return core::to_lower_ascii(*candidate);
  return hashed_hex_id("trace:" + run_id, 16);
}

std::string span_id(const OtlpRun& run, std::string_view suffix) {
  return hashed_hex_id("span:" + run.run_id + ":" + std::string(suffix), 8);
}

Json otlp_span(const OtlpRun& run, std::string_view suffix, std::string_view name, int kind, std::int64_t start_ms,
               std::int64_t end_ms, Json attributes, bool child) {
  Json span{{"traceId", run.trace_id},
            {"spanId", span_id(run, suffix)},
            {"name", name},
            {"kind", kind},
            {"startTimeUnixNano", unix_ms_to_nanos_text(start_ms)},
            {"endTimeUnixNano", unix_ms_to_nanos_text(end_ms)},
            {"attributes", std::move(attributes)}};
  if (child) span["parentSpanId"] = span_id(run, "root");
  return span;
}

Json root_span(const OtlpRun& run, const Json& record, const Json* metadata) {
  Json attributes = Json::array({otlp_string_attribute("tal_mosk.run.id", run.run_id),
                                 otlp_string_attribute("tal_mosk.task", run.task),
                                 otlp_string_attribute("tal_mosk.status", run.status),
                                 otlp_string_attribute("tal_mosk.graph.kind", run.group.graph_kind),
                                 otlp_int_attribute("tal_mosk.duration_ms", static_cast<std::uint64_t>(run.duration_ms))});
  constexpr std::pair<std::string_view, std::string_view> kRootTexts[] = {{"projectId", "tal_mosk.project.id"},
                                                                          {"chapterId", "tal_mosk.chapter.id"},
                                                                          {"providerId", "tal_mosk.provider.id"},
                                                                          {"modelId", "tal_mosk.model.id"}};
  for (const auto& [field, key] : kRootTexts) {
    if (auto text = otlp_text_at(&record, field)) attributes.push_back(otlp_string_attribute(key, *text));
  }
  if (metadata != nullptr && core::find_key(*metadata, "performance") != nullptr) {
    const Json* performance = otlp_object_at(metadata, "performance");
    constexpr std::pair<std::string_view, std::string_view> kPerformanceCounts[] = {
        {"providerMs", "tal_mosk.performance.provider_ms"},
        {"nonProviderMs", "tal_mosk.performance.non_provider_ms"},
        {"checkpointWrites", "tal_mosk.performance.checkpoint_writes"}};
    for (const auto& [field, key] : kPerformanceCounts) {
      attributes.push_back(otlp_int_attribute(key, otlp_count_at(performance, field).value_or(0)));
    }
  }
  return otlp_span(run, "root", run.group.root_name, kSpanKindServer, run.start_ms, run.end_ms, std::move(attributes),
                   false);
}

void append_node_spans(Json& spans, const OtlpRun& run, const Json* performance) {
  const Json* nodes = nullptr;
  if (performance != nullptr) {
    nodes = core::find_key(*performance, "nodes");
    if (nodes == nullptr || !nodes->is_array()) nodes = core::find_key(*performance, "slowestNodes");
  }
  if (nodes == nullptr || !nodes->is_array()) return;
  std::int64_t offset = 0;
  std::size_t index = 0;
  for (const Json& node : *nodes) {
    const Json* holder = node.is_object() ? &node : nullptr;
    const auto raw_text = [&](std::string_view key, std::string_view fallback) {
      const Json* value = holder != nullptr ? core::find_key(*holder, key) : nullptr;
      return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
    };
    const std::string node_id = raw_text("nodeId", "unknown");
    const std::uint64_t duration = otlp_count_at(holder, "durationMs").value_or(0);
    const std::int64_t start = core::saturating_add(run.start_ms, offset);
    const std::int64_t end = core::saturating_add(start, count_as_ms(duration));
    offset = core::saturating_add(offset, count_as_ms(duration));
    Json attributes = Json::array({otlp_string_attribute("tal_mosk.graph.kind", run.group.graph_kind),
                                   otlp_string_attribute("tal_mosk.node.id", node_id),
                                   otlp_string_attribute("tal_mosk.node.status", raw_text("status", "completed")),
                                   otlp_int_attribute("tal_mosk.node.duration_ms", duration)});
    if (auto round = otlp_count_at(holder, "round")) attributes.push_back(otlp_int_attribute("tal_mosk.node.round", *round));
    spans.push_back(otlp_span(run, "node:" + node_id + ":" + std::to_string(index), "tal_mosk.graph.node",
                              kSpanKindInternal, start, end, std::move(attributes), true));
    ++index;
  }
}

void append_provider_span(Json& spans, const OtlpRun& run, const Json& record, const Json* metadata) {
  std::uint64_t latency = otlp_count_at(otlp_object_at(metadata, "runtimeTimings"), "providerHttpMs").value_or(0);
  if (latency == 0) latency = otlp_count_at(otlp_object_at(metadata, "performance"), "providerMs").value_or(0);
  if (latency == 0) return;
  const Json* provider_metadata = otlp_object_at(metadata, "providerMetadata");
  std::optional<std::string> model = otlp_text_at(&record, "modelId");
  if (!model) model = otlp_text_at(provider_metadata, "modelId");
  const std::string lowered_task = core::to_lower_ascii(run.task);
  Json attributes = Json::array(
      {otlp_string_attribute("gen_ai.operation.name", lowered_task == "summarize" ? "generate_content" : "chat"),
       otlp_string_attribute("gen_ai.provider.name", provider_name(otlp_text_at(&record, "providerId"))),
       otlp_string_attribute("gen_ai.request.model", model.value_or("unknown")),
       otlp_string_attribute("gen_ai.conversation.id", run.run_id), otlp_string_attribute("tal_mosk.task", run.task),
       {{"key", "gen_ai.response.latency_ms"}, {"value", {{"doubleValue", static_cast<double>(latency)}}}}});
  constexpr std::pair<std::string_view, std::string_view> kTokenCounts[] = {
      {"promptTokens", "gen_ai.usage.input_tokens"},
      {"completionTokens", "gen_ai.usage.output_tokens"},
      {"cachedInputTokens", "gen_ai.usage.cache_read_input_tokens"}};
  for (const auto& [field, key] : kTokenCounts) {
    const std::uint64_t tokens = otlp_count_at(provider_metadata, field).value_or(0);
    if (tokens > 0) attributes.push_back(otlp_int_attribute(key, tokens));
  }
  if (auto finish = otlp_text_at(provider_metadata, "finishReason")) {
    attributes.push_back(otlp_string_attribute("gen_ai.response.finish_reasons", *finish));
  }
  spans.push_back(otlp_span(run, "provider", "gen_ai.client.inference", kSpanKindClient, run.start_ms,
                            core::saturating_add(run.start_ms, count_as_ms(latency)), std::move(attributes), true));
}

void append_harness_span(Json& spans, const OtlpRun& run, const Json* metadata) {
  const std::uint64_t issues = otlp_count_at(metadata, "issueCount").value_or(0);
  const std::uint64_t warnings = otlp_count_at(metadata, "warningCount").value_or(0);
  if (issues == 0 && warnings == 0 && run.status != "blocked") return;
  Json attributes = Json::array({otlp_string_attribute("tal_mosk.harness.status", run.status),
                                 otlp_int_attribute("tal_mosk.harness.issue_count", issues),
                                 otlp_int_attribute("tal_mosk.harness.warning_count", warnings)});
  spans.push_back(otlp_span(run, "harness", "tal_mosk.harness", kSpanKindInternal, saturating_sub(run.end_ms, 1),
                            run.end_ms, std::move(attributes), true));
}

OtlpRun read_otlp_run(const Json& record, const Json* metadata) {
  OtlpRun run;
  run.run_id = otlp_text_at(&record, "runId").value_or("unknown-run");
  run.task = otlp_text_at(&record, "task").value_or("unknown");
  run.status = otlp_text_at(&record, "status").value_or("unknown");
  run.group = task_group(core::to_lower_ascii(run.task));
  run.trace_id = run_trace_id(record, metadata, run.run_id);

  const std::int64_t base = std::max(count_as_ms(otlp_count_at(metadata, "durationMs").value_or(0)),
                                     count_as_ms(otlp_count_at(otlp_object_at(metadata, "performance"),
                                                               "totalDurationMs")
                                                     .value_or(0)));
  const auto created = otlp_timestamp_at(&record, "createdAt");
  const auto updated = otlp_timestamp_at(&record, "updatedAt");
  std::int64_t duration = base;
  if (created && updated) duration = std::max(duration, saturating_sub(*updated, *created));
  run.duration_ms = std::max<std::int64_t>(duration, 1);
  run.start_ms = created ? *created : saturating_sub(wall_clock_ms(), run.duration_ms);
  run.end_ms = core::saturating_add(run.start_ms, run.duration_ms);
  return run;
}

}  // namespace

Json otlp_string_attribute(std::string_view key, std::string_view text) {
  return Json{{"key", key}, {"value", {{"stringValue", text}}}};
}

Json otlp_int_attribute(std::string_view key, std::uint64_t count) {
  return Json{{"key", key}, {"value", {{"intValue", std::to_string(count)}}}};
}

std::string hashed_hex_id(std::string_view seed, std::size_t byte_count) {
  std::string hex = core::sha256_hex(seed);
  hex.resize(std::min<std::size_t>(byte_count, 32) * 2);
  return hex;
}

std::string unix_ms_to_nanos_text(std::int64_t ms) {
  // Multiplying by 10^6 in decimal is appending six zeros: exact for every
  // 64-bit input, where the product itself would need 84 bits.
  if (ms <= 0) return "0";
  return std::to_string(ms) + "000000";
}

std::optional<std::int64_t> parse_trimmed_i64(std::string_view text) {
  return core::parse_signed_decimal(core::trim_white_space(text));
}

Json build_run_trace_otlp_document(const Json& run_trace) {
  const Json* record = run_trace.is_object() ? &run_trace : nullptr;
  const Json empty = Json::object();
  const Json& fields = record != nullptr ? *record : empty;
  const Json* metadata = otlp_object_at(record, "metadata");
  const OtlpRun run = read_otlp_run(fields, metadata);

  Json spans = Json::array({root_span(run, fields, metadata)});
  append_node_spans(spans, run, otlp_object_at(metadata, "performance"));
  append_provider_span(spans, run, fields, metadata);
  append_harness_span(spans, run, metadata);

  Json resource{{"attributes", Json::array({otlp_string_attribute("service.name", kRunTraceOtelServiceName),
                                            otlp_string_attribute("tal_mosk.export.schema", kRunTraceOtelExportSchema)})}};
  Json scope_spans{{"scope", {{"name", kRunTraceOtelScopeName}, {"version", kRunTraceOtelScopeVersion}}},
                   {"spans", std::move(spans)}};
  Json resource_spans{{"resource", std::move(resource)}, {"scopeSpans", Json::array({std::move(scope_spans)})}};
  return Json{{"resourceSpans", Json::array({std::move(resource_spans)})}, {"schema", kRunTraceOtelExportSchema}};
}

}  // namespace talmosk::telemetry
