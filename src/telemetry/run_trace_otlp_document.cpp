/*
 * Turns a stored run-trace row into an OTLP/JSON trace with one root server span and child spans
 * for graph nodes, the provider call and harness findings. build_run_trace_otlp_export reads the
 * row into OtlpRun (names, task group, trace id, time window) and then appends spans in a fixed
 * order with the root first. Every child names spans.front() as its parent, so the root must stay
 * first. Span ids, and the trace id when no usable one is stored, are SHA-256 of the run id, so
 * the same row gives the same ids. The export is rendered either as a Json by
 * run_trace_otlp_document or as text by append_run_trace_otlp_text, which writes members in the
 * compact writer's key order.
 */
#include "telemetry/run_trace_otlp_document.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal_text.hpp"
#include "core/hash.hpp"
#include "core/json_text.hpp"
#include "core/saturating.hpp"
#include "core/unicode.hpp"
#include "telemetry/hex_id.hpp"

namespace talmosk::telemetry {

using core::Json;
using namespace std::string_view_literals;

namespace {

// Ceiling for every saturating conversion and subtraction below.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// OTLP SpanKind numbers: INTERNAL is 1, SERVER is 2 and CLIENT is 3.
constexpr int kSpanKindInternal = 1;
constexpr int kSpanKindServer = 2;
constexpr int kSpanKindClient = 3;

// A JSON string with white space trimmed, counted only when something is left.
std::optional<std::string> otlp_text_at(const Json* holder, std::string_view key) {
  // A null holder yields nothing, so otlp_object_at results can be chained without checks.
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
  // A float such as 5.0 is not an integer here and is rejected, as is -3.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Timestamps are stored as decimal text, not JSON numbers: " 1700 " reads as 1700, and non-numeric
// text gives nothing.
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

// The GCC/Clang builtin detects overflow. For example, left = max with right = -1 overflows upward
// and gives kI64Max; overflow with a non-negative right can only go downward, which gives the
// minimum.
std::int64_t saturating_sub(std::int64_t left, std::int64_t right) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(left, right, &difference)) return difference;
  return right < 0 ? kI64Max : std::numeric_limits<std::int64_t>::min();
}

// Clock text that does not parse becomes 0.
std::int64_t wall_clock_ms() { return core::parse_signed_decimal(core::get_unix_time_ms()).value_or(0); }

// Graph kind and root span name share the grouping of tasks.
struct TaskGroup {
  std::string graph_kind;
  std::string_view root_name;
};

// Expects a lowered task. For example, "translate" maps to production, while an unknown task such
// as "export" keeps "export" as its graph kind under the root name "tal_mosk.run".
TaskGroup task_group(const std::string& lowered_task) {
  if (lowered_task == "chat") return {"consult", "tal_mosk.consult"};
  if (lowered_task == "revise" || lowered_task == "preview" || lowered_task == "translate") {
    return {"production", "tal_mosk.production"};
  }
  if (lowered_task == "memory" || lowered_task == "summarize") return {"memory", "tal_mosk.memory"};
  return {lowered_task, "tal_mosk.run"};
}

// Substrings are tested in order. For example, "LocalGemini" lowers to "localgemini", which
// matches gemini before local and gives "gcp.gen_ai"; unmatched ids are returned lowered.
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
  OtlpTraceId trace_id{};
  std::int64_t start_ms = 0;
  // Kept at least 1 by read_otlp_run, and end_ms is start_ms plus this value, saturated.
  std::int64_t duration_ms = 1;
  std::int64_t end_ms = 0;
};

// The first N bytes of the SHA-256 of `seed`.
template <std::size_t N>
std::array<std::uint8_t, N> hashed_id(std::string_view seed) {
  // N must not exceed the 32-byte digest; this file uses 16 for trace ids and 8 for span ids.
  const auto digest = core::sha256_digest(seed);
  std::array<std::uint8_t, N> id{};
  std::copy_n(digest.begin(), N, id.begin());
  return id;
}

// The row's text is tried first and the metadata's only when the row has none. A row value that
// fails to decode as 16 hex bytes falls straight to the hash, without trying the metadata value.
OtlpTraceId run_trace_id(const Json& record, const Json* metadata, const std::string& run_id) {
  std::optional<std::string> candidate = otlp_text_at(&record, "otelTraceId");
  if (!candidate) candidate = otlp_text_at(metadata, "otelTraceId");
  // A live id is 32 hexadecimal digits in either case.
  if (candidate) {
    if (auto id = decode_hex_id<16>(*candidate)) return *id;
  }
  return hashed_id<16>("trace:" + run_id);
}

OtlpSpanId span_id(const OtlpRun& run, std::string_view suffix) {
  std::string seed;
  // The 6 counts "span:" plus the ":" between the run id and the suffix.
  seed.reserve(6 + run.run_id.size() + suffix.size());
  seed.append("span:").append(run.run_id).append(":").append(suffix);
  return hashed_id<8>(seed);
}

RunTraceOtlpAttribute text_attribute(std::string_view key, std::string text) { return {key, std::move(text)}; }

RunTraceOtlpAttribute count_attribute(std::string_view key, std::uint64_t count) { return {key, count}; }

RunTraceOtlpSpan otlp_span(const OtlpRun& run, std::string_view suffix, std::string_view name, int kind,
                           std::int64_t start_ms, std::int64_t end_ms, std::vector<RunTraceOtlpAttribute> attributes,
                           bool child) {
  return {.span_id = span_id(run, suffix),
          .name = name,
          .kind = kind,
          .start_ms = start_ms,
          .end_ms = end_ms,
          .child = child,
          .attributes = std::move(attributes)};
}

RunTraceOtlpSpan root_span(const OtlpRun& run, const Json& record, const Json* metadata) {
  std::vector<RunTraceOtlpAttribute> attributes;
  attributes.reserve(12);
  attributes.push_back(text_attribute("tal_mosk.run.id", run.run_id));
  attributes.push_back(text_attribute("tal_mosk.task", run.task));
  attributes.push_back(text_attribute("tal_mosk.status", run.status));
  attributes.push_back(text_attribute("tal_mosk.graph.kind", run.group.graph_kind));
  attributes.push_back(count_attribute("tal_mosk.duration_ms", static_cast<std::uint64_t>(run.duration_ms)));
  // Only fields with non-blank text become attributes, so the root's attribute count varies.
  constexpr std::pair<std::string_view, std::string_view> kRootTexts[] = {{"projectId", "tal_mosk.project.id"},
                                                                          {"chapterId", "tal_mosk.chapter.id"},
                                                                          {"providerId", "tal_mosk.provider.id"},
                                                                          {"modelId", "tal_mosk.model.id"}};
  for (const auto& [field, key] : kRootTexts) {
    if (auto text = otlp_text_at(&record, field)) attributes.push_back(text_attribute(key, std::move(*text)));
  }
  // Whenever the key exists, all three counts are written. If "performance" is not an object,
  // otlp_object_at gives null and each count is 0.
  if (metadata != nullptr && core::find_key(*metadata, "performance") != nullptr) {
    const Json* performance = otlp_object_at(metadata, "performance");
    constexpr std::pair<std::string_view, std::string_view> kPerformanceCounts[] = {
        {"providerMs", "tal_mosk.performance.provider_ms"},
        {"nonProviderMs", "tal_mosk.performance.non_provider_ms"},
        {"checkpointWrites", "tal_mosk.performance.checkpoint_writes"}};
    for (const auto& [field, key] : kPerformanceCounts) {
      attributes.push_back(count_attribute(key, otlp_count_at(performance, field).value_or(0)));
    }
  }
  return otlp_span(run, "root", run.group.root_name, kSpanKindServer, run.start_ms, run.end_ms, std::move(attributes),
                   false);
}

void append_node_spans(std::vector<RunTraceOtlpSpan>& spans, const OtlpRun& run, const Json* performance) {
  const Json* nodes = nullptr;
  if (performance != nullptr) {
    nodes = core::find_key(*performance, "nodes");
    // "nodes" is preferred; "slowestNodes" is used only when "nodes" is missing or not an array.
    if (nodes == nullptr || !nodes->is_array()) nodes = core::find_key(*performance, "slowestNodes");
  }
  if (nodes == nullptr || !nodes->is_array()) return;
  // Nodes are laid end to end from the run start in array order. For example, durations 30 and 50
  // from start 1000 give [1000,1030] and [1030,1080].
  std::int64_t offset = 0;
  std::size_t index = 0;
  for (const Json& node : *nodes) {
    // A non-object entry still yields a span, with nodeId "unknown", status "completed" and
    // duration 0.
    const Json* holder = node.is_object() ? &node : nullptr;
    // Unlike otlp_text_at, this neither trims nor drops empty strings.
    const auto raw_text = [&](std::string_view key, std::string_view fallback) {
      const Json* value = holder != nullptr ? core::find_key(*holder, key) : nullptr;
      return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
    };
    std::string node_id = raw_text("nodeId", "unknown");
    const std::uint64_t duration = otlp_count_at(holder, "durationMs").value_or(0);
    const std::int64_t start = core::saturating_add(run.start_ms, offset);
    const std::int64_t end = core::saturating_add(start, count_as_ms(duration));
    offset = core::saturating_add(offset, count_as_ms(duration));
    // The index keeps span ids distinct when two nodes share a nodeId.
    const std::string suffix = "node:" + node_id + ":" + std::to_string(index);
    std::vector<RunTraceOtlpAttribute> attributes;
    attributes.reserve(5);
    attributes.push_back(text_attribute("tal_mosk.graph.kind", run.group.graph_kind));
    attributes.push_back(text_attribute("tal_mosk.node.id", std::move(node_id)));
    attributes.push_back(text_attribute("tal_mosk.node.status", raw_text("status", "completed")));
    attributes.push_back(count_attribute("tal_mosk.node.duration_ms", duration));
    if (auto round = otlp_count_at(holder, "round")) attributes.push_back(count_attribute("tal_mosk.node.round", *round));
    spans.push_back(otlp_span(run, suffix, "tal_mosk.graph.node", kSpanKindInternal, start, end, std::move(attributes),
                              true));
    ++index;
  }
}

void append_provider_span(std::vector<RunTraceOtlpSpan>& spans, const OtlpRun& run, const Json& record,
                          const Json* metadata) {
  // The HTTP timing is preferred over performance.providerMs. When both are zero or absent, no
  // provider span is added.
  std::uint64_t latency = otlp_count_at(otlp_object_at(metadata, "runtimeTimings"), "providerHttpMs").value_or(0);
  if (latency == 0) latency = otlp_count_at(otlp_object_at(metadata, "performance"), "providerMs").value_or(0);
  if (latency == 0) return;
  const Json* provider_metadata = otlp_object_at(metadata, "providerMetadata");
  std::optional<std::string> model = otlp_text_at(&record, "modelId");
  if (!model) model = otlp_text_at(provider_metadata, "modelId");
  const std::string lowered_task = core::to_lower_ascii(run.task);
  std::vector<RunTraceOtlpAttribute> attributes;
  attributes.reserve(10);
  attributes.push_back(
      text_attribute("gen_ai.operation.name", lowered_task == "summarize" ? "generate_content" : "chat"));
  attributes.push_back(text_attribute("gen_ai.provider.name", provider_name(otlp_text_at(&record, "providerId"))));
  attributes.push_back(text_attribute("gen_ai.request.model", model.value_or("unknown")));
  attributes.push_back(text_attribute("gen_ai.conversation.id", run.run_id));
  attributes.push_back(text_attribute("tal_mosk.task", run.task));
  // Stored as a double, so it is written as doubleValue, unlike the integer attributes.
  attributes.push_back({"gen_ai.response.latency_ms", static_cast<double>(latency)});
  constexpr std::pair<std::string_view, std::string_view> kTokenCounts[] = {
      {"promptTokens", "gen_ai.usage.input_tokens"},
      {"completionTokens", "gen_ai.usage.output_tokens"},
      {"cachedInputTokens", "gen_ai.usage.cache_read_input_tokens"}};
  for (const auto& [field, key] : kTokenCounts) {
    const std::uint64_t tokens = otlp_count_at(provider_metadata, field).value_or(0);
    // Token counts of zero, or absent ones, are left out.
    if (tokens > 0) attributes.push_back(count_attribute(key, tokens));
  }
  if (auto finish = otlp_text_at(provider_metadata, "finishReason")) {
    attributes.push_back(text_attribute("gen_ai.response.finish_reasons", std::move(*finish)));
  }
  // The provider span starts at the run start and lasts for the latency.
  spans.push_back(otlp_span(run, "provider", "gen_ai.client.inference", kSpanKindClient, run.start_ms,
                            core::saturating_add(run.start_ms, count_as_ms(latency)), std::move(attributes), true));
}

void append_harness_span(std::vector<RunTraceOtlpSpan>& spans, const OtlpRun& run, const Json* metadata) {
  const std::uint64_t issues = otlp_count_at(metadata, "issueCount").value_or(0);
  const std::uint64_t warnings = otlp_count_at(metadata, "warningCount").value_or(0);
  // The span is added only when there is an issue or a warning, or when the status is exactly
  // "blocked"; the status is trimmed but not lowered.
  if (issues == 0 && warnings == 0 && run.status != "blocked") return;
  std::vector<RunTraceOtlpAttribute> attributes;
  attributes.reserve(3);
  attributes.push_back(text_attribute("tal_mosk.harness.status", run.status));
  attributes.push_back(count_attribute("tal_mosk.harness.issue_count", issues));
  attributes.push_back(count_attribute("tal_mosk.harness.warning_count", warnings));
  // A 1 ms span that ends at the run end.
  spans.push_back(otlp_span(run, "harness", "tal_mosk.harness", kSpanKindInternal, saturating_sub(run.end_ms, 1),
                            run.end_ms, std::move(attributes), true));
}

bool has_live_trace_id(const Json& record, const Json* metadata) {
  // Any non-blank text counts, even text that run_trace_id cannot decode and replaces with a hash.
  const auto non_blank = [](const Json& holder) { return !core::trimmed_string_at(holder, "otelTraceId").empty(); };
  return non_blank(record) || (metadata != nullptr && non_blank(*metadata));
}

OtlpRun read_otlp_run(const Json& record, const Json* metadata) {
  OtlpRun run;
  run.run_id = otlp_text_at(&record, "runId").value_or("unknown-run");
  run.task = otlp_text_at(&record, "task").value_or("unknown");
  run.status = otlp_text_at(&record, "status").value_or("unknown");
  run.group = task_group(core::to_lower_ascii(run.task));
  run.trace_id = run_trace_id(record, metadata, run.run_id);

  // The larger of metadata.durationMs and performance.totalDurationMs.
  const std::int64_t base = std::max(count_as_ms(otlp_count_at(metadata, "durationMs").value_or(0)),
                                     count_as_ms(otlp_count_at(otlp_object_at(metadata, "performance"),
                                                               "totalDurationMs")
                                                     .value_or(0)));
  const auto created = otlp_timestamp_at(&record, "createdAt");
  const auto updated = otlp_timestamp_at(&record, "updatedAt");
  std::int64_t duration = base;
  // For example, createdAt 1000 and updatedAt 1250 with a base of 200 give 250. An updatedAt
  // before createdAt gives a negative gap, and the base is kept.
  if (created && updated) duration = std::max(duration, saturating_sub(*updated, *created));
  run.duration_ms = std::max<std::int64_t>(duration, 1);
  // Without createdAt, the run is placed so that it ends at the current wall-clock time, so such a
  // row's times vary from call to call.
  run.start_ms = created ? *created : saturating_sub(wall_clock_ms(), run.duration_ms);
  run.end_ms = core::saturating_add(run.start_ms, run.duration_ms);
  return run;
}

// The JSON value of one attribute: {"key": ..., "value": {"<type>Value": ...}}.
Json attribute_json(const RunTraceOtlpAttribute& attribute) {
  // Checks the variant's string and count alternatives in turn; anything else is read as the
  // double.
  if (const auto* text = std::get_if<std::string>(&attribute.value)) return otlp_string_attribute(attribute.key, *text);
  if (const auto* count = std::get_if<std::uint64_t>(&attribute.value)) return otlp_int_attribute(attribute.key, *count);
  return Json{{"key", attribute.key}, {"value", {{"doubleValue", std::get<double>(attribute.value)}}}};
}

// A byte the compact writer copies as it is: printable ASCII other than the
// quote and the backslash.
constexpr bool is_plain_json_byte(char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// Text is written as the compact writer writes a string (repaired the same
// way when it is not valid UTF-8). Most texts of a line (every key, ids,
// names, statuses) are plain bytes and are copied between quotes after one
// look at each byte.
void append_json_text(std::string_view text, std::string& out) {
  // Fast path: plain bytes need no escaping.
  if (std::all_of(text.begin(), text.end(), is_plain_json_byte)) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  // Text that is not valid UTF-8 goes through a Json string and the compact writer, which repairs
  // it the same way the Json path does.
  if (core::is_valid_utf8(text)) return core::append_valid_json_string(text, out);
  core::append_compact_json(Json(std::string(text)), out);
}

// The members below are written in the byte order of their keys, the order
// in which the compact writer writes an object's members.
void append_attribute_text(const RunTraceOtlpAttribute& attribute, std::string& out) {
  out.append(R"({"key":)"sv);
  append_json_text(attribute.key, out);
  if (const auto* text = std::get_if<std::string>(&attribute.value)) {
    out.append(R"(,"value":{"stringValue":)"sv);
    append_json_text(*text, out);
  } else if (const auto* count = std::get_if<std::uint64_t>(&attribute.value)) {
    // 64-bit integers are written as quoted decimal strings, as the OTLP JSON encoding requires.
    out.append(R"(,"value":{"intValue":")"sv).append(std::to_string(*count)).push_back('"');
  } else {
    out.append(R"(,"value":{"doubleValue":)"sv);
    core::append_compact_json(Json(std::get<double>(attribute.value)), out);
  }
  out.append("}}");
}

void append_attributes_text(const std::vector<RunTraceOtlpAttribute>& attributes, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_attribute_text(attributes[i], out);
  }
  out.push_back(']');
}

// The digits of unix_ms_to_nanos_text(ms), appended without a string of their own.
void append_nanos_text(std::int64_t ms, std::string& out) {
  // Multiplying by 10^6 in decimal is appending six zeros: exact for every
  // 64-bit input, where the product itself would need 84 bits.
  if (ms <= 0) {
    // Zero and negative times are both written as "0".
    out.push_back('0');
    return;
  }
  // 20 characters hold the 19 digits of the 64-bit maximum.
  char digits[20];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), ms);
  out.append(digits, written.ptr).append("000000");
}

void append_span_text(const RunTraceOtlpExport& run, const RunTraceOtlpSpan& span, std::string& out) {
  // Members are written in key order: attributes, endTimeUnixNano, kind, name, parentSpanId,
  // spanId, startTimeUnixNano, traceId.
  out.append(R"({"attributes":)"sv);
  append_attributes_text(span.attributes, out);
  out.append(R"(,"endTimeUnixNano":")"sv);
  append_nanos_text(span.end_ms, out);
  out.append(R"(","kind":)"sv).append(std::to_string(span.kind));
  out.append(R"(,"name":)"sv);
  append_json_text(span.name, out);
  if (span.child) {
    out.append(R"(,"parentSpanId":")"sv);
    // The parent is the first span, which in exports from build_run_trace_otlp_export is always
    // the root.
    append_hex_id(run.spans.front().span_id, out);
    out.push_back('"');
  }
  out.append(R"(,"spanId":")"sv);
  append_hex_id(span.span_id, out);
  out.append(R"(","startTimeUnixNano":")"sv);
  append_nanos_text(span.start_ms, out);
  out.append(R"(","traceId":")"sv);
  append_hex_id(run.trace_id, out);
  out.append(R"("})"sv);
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
  // byte_count is capped at 32 and each byte takes two hex digits, so 8 gives 16 characters.
  hex.resize(std::min<std::size_t>(byte_count, 32) * 2);
  return hex;
}

std::string unix_ms_to_nanos_text(std::int64_t ms) {
  std::string text;
  append_nanos_text(ms, text);
  return text;
}

std::optional<std::int64_t> parse_trimmed_i64(std::string_view text) {
  return core::parse_signed_decimal(core::trim_white_space(text));
}

RunTraceOtlpExport build_run_trace_otlp_export(const Json& run_trace) {
  // Non-object input still yields a full export with default names and times, and live_trace_id is
  // false.
  const Json* record = run_trace.is_object() ? &run_trace : nullptr;
  const Json empty = Json::object();
  const Json& fields = record != nullptr ? *record : empty;
  const Json* metadata = otlp_object_at(record, "metadata");
  const OtlpRun run = read_otlp_run(fields, metadata);

  RunTraceOtlpExport out;
  out.trace_id = run.trace_id;
  // Reads metadata of any type here, whereas otlp_object_at elsewhere accepts only objects.
  out.live_trace_id = record != nullptr && has_live_trace_id(fields, core::find_key(fields, "metadata"));
  // A capacity hint only; nodes can push the span count past 4.
  out.spans.reserve(4);
  out.spans.push_back(root_span(run, fields, metadata));
  append_node_spans(out.spans, run, otlp_object_at(metadata, "performance"));
  append_provider_span(out.spans, run, fields, metadata);
  append_harness_span(out.spans, run, metadata);
  return out;
}

Json build_run_trace_otlp_document(const Json& run_trace) {
  return run_trace_otlp_document(build_run_trace_otlp_export(run_trace));
}

// The same spans, members and parent rule as append_span_text, built as Json values instead of
// text.
Json run_trace_otlp_document(const RunTraceOtlpExport& run) {
  Json spans = Json::array();
  for (const RunTraceOtlpSpan& span : run.spans) {
    Json attributes = Json::array();
    for (const RunTraceOtlpAttribute& attribute : span.attributes) attributes.push_back(attribute_json(attribute));
    Json item{{"traceId", encode_hex_id(run.trace_id)},
              {"spanId", encode_hex_id(span.span_id)},
              {"name", span.name},
              {"kind", span.kind},
              {"startTimeUnixNano", unix_ms_to_nanos_text(span.start_ms)},
              {"endTimeUnixNano", unix_ms_to_nanos_text(span.end_ms)},
              {"attributes", std::move(attributes)}};
    if (span.child) item["parentSpanId"] = encode_hex_id(run.spans.front().span_id);
    spans.push_back(std::move(item));
  }
  Json resource{{"attributes", Json::array({otlp_string_attribute("service.name", kRunTraceOtelServiceName),
                                            otlp_string_attribute("tal_mosk.export.schema", kRunTraceOtelExportSchema)})}};
  Json scope_spans{{"scope", {{"name", kRunTraceOtelScopeName}, {"version", kRunTraceOtelScopeVersion}}},
                   {"spans", std::move(spans)}};
  Json resource_spans{{"resource", std::move(resource)}, {"scopeSpans", Json::array({std::move(scope_spans)})}};
  return Json{{"resourceSpans", Json::array({std::move(resource_spans)})}, {"schema", kRunTraceOtelExportSchema}};
}

void append_run_trace_otlp_text(const RunTraceOtlpExport& run, std::string& out) {
  // A size estimate to limit reallocation; exceeding it does not affect the output.
  out.reserve(out.size() + 1024 * run.spans.size() + 512);
  out.append(R"({"resourceSpans":[{"resource":{"attributes":[)"sv);
  append_attribute_text({"service.name", std::string(kRunTraceOtelServiceName)}, out);
  out.push_back(',');
  append_attribute_text({"tal_mosk.export.schema", std::string(kRunTraceOtelExportSchema)}, out);
  out.append(R"(]},"scopeSpans":[{"scope":{"name":)"sv);
  append_json_text(kRunTraceOtelScopeName, out);
  out.append(R"(,"version":)"sv);
  append_json_text(kRunTraceOtelScopeVersion, out);
  out.append(R"(},"spans":[)"sv);
  for (std::size_t i = 0; i < run.spans.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_span_text(run, run.spans[i], out);
  }
  // Closes spans, scopeSpans and resourceSpans; the top-level schema member follows resourceSpans
  // in key order.
  out.append(R"(]}]}],"schema":)"sv);
  append_json_text(kRunTraceOtelExportSchema, out);
  out.push_back('}');
}

}  // namespace talmosk::telemetry
