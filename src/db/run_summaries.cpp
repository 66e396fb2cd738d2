/*
 * Builds run summaries from a provider result without ever failing. Small readers turn missing
 * objects, wrong types and negative values into 0. summarize_run_trace finds
 * debug.providerMetadata, copies the fixed keys, takes token and harness counts, and ends with
 * read_token_usage. The chat builders count the prompt and response harness arrays, and
 * build_chat_harness_report adds the raw harness blocks only when a settings read allows it.
 */
#include "db/run_summaries.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/saturating.hpp"
#include "db/app_settings.hpp"

namespace talmosk::db {
namespace {

using core::Json;

// A null object, or a key that is not a signed count, gives 0.
std::int64_t signed_count_at(const Json* object, std::string_view key) {
  return object ? core::i64_at(*object, key).value_or(0) : 0;
}

// Negative counts clamp to 0: -5 becomes 0.
std::int64_t positive_count_at(const Json* object, std::string_view key) {
  return std::max<std::int64_t>(signed_count_at(object, key), 0);
}

// A null object gives length 0, so a missing harness report adds nothing to the counts.
std::int64_t array_length(const Json* object, std::string_view key) {
  return object ? static_cast<std::int64_t>(core::array_length_at(*object, key)) : 0;
}

// Copies `keys` of `result` into `target`, null for each one missing.
template <std::size_t N>
void copy_keys(Json& target, const Json& result, const std::array<std::string_view, N>& keys) {
  // Each key is written whether present or not, overwriting any value the target already had.
  for (const std::string_view key : keys) target[std::string(key)] = core::copy_key(result, key);
}

constexpr std::array<std::string_view, 6> kRunCopiedKeys = {
    "error", "runtimeTimings", "chapterProduction", "runContract", "supervisorTrace", "egressManifest",
};

constexpr std::array<std::string_view, 12> kChatCopiedKeys = {
    "ok",          "error",          "blocked",         "aborted",         "streamed",       "finishReason",
    "truncated",   "runContract",    "contextManifest", "supervisorTrace", "egressManifest", "performance",
};

constexpr std::array<std::string_view, 5> kHarnessKeys = {
    "promptHarness", "responseHarness", "contextManifest", "turnPlan", "toolManifest",
};

}  // namespace

Json summarize_run_trace(bool ok, const Json& result, std::string_view provider, const HarnessSeverityCounts& counts,
                         std::optional<std::string_view> otel_trace_id) {
  const Json* metadata = core::find_key(result, "debug");
  // Either level missing leaves metadata null. providerMetadata then becomes JSON null and every
  // token figure below becomes 0.
  metadata = metadata ? core::find_key(*metadata, "providerMetadata") : nullptr;

  Json summary = Json::object();
  summary["ok"] = ok;
  summary["provider"] = std::string(provider);
  summary["providerMetadata"] = metadata ? *metadata : Json(nullptr);
  copy_keys(summary, result, kRunCopiedKeys);
  // These are signed counts, so a negative promptTokens is copied through here; read_token_usage
  // clamps its own figures.
  summary["inputTokens"] = signed_count_at(metadata, "promptTokens");
  summary["outputTokens"] = signed_count_at(metadata, "completionTokens");
  // The sum saturates, so INT64_MAX errors plus 1 output error stays INT64_MAX instead of wrapping
  // negative.
  summary["issueCount"] = core::saturating_add(counts.harness_errors, counts.output_harness_errors);
  summary["warningCount"] = core::saturating_add(counts.harness_warnings, counts.output_harness_warnings);
  if (otel_trace_id && !otel_trace_id->empty()) summary["otelTraceId"] = std::string(*otel_trace_id);
  // Runs last, adding cachedInputTokens and performance to the finished summary.
  read_token_usage(summary, metadata);
  return summary;
}

void read_token_usage(Json& summary, const Json* provider_metadata) {
  const std::int64_t prompt = positive_count_at(provider_metadata, "promptTokens");
  const std::int64_t cached = positive_count_at(provider_metadata, "cachedInputTokens");
  if (!summary.is_object()) return;
  // Cached 300 of 1200 prompt tokens gives 0.25. The ratio is not capped, so cached 500 of 100
  // gives 5.0.
  const double ratio = cached != 0 && prompt != 0 ? static_cast<double>(cached) / static_cast<double>(prompt) : 0.0;
  summary["cachedInputTokens"] = cached;
  // Replaced, not merged: a stale performance block from the result would
  // otherwise pass for this run's figures.
  summary["performance"] = Json{{"cacheHits", {{"cachedInputTokens", cached}, {"inputTokens", prompt},
                                               {"cacheHitRatio", ratio}}}};
}

Json summarize_harness_issues(const Json& result, std::string_view provider, std::optional<std::int64_t> duration_ms) {
  const Json* prompt = core::find_key(result, "promptHarness");
  const Json* response = core::find_key(result, "responseHarness");
  // Entries of an "issues" array count as errors and entries of a "warnings" array as warnings.
  const std::int64_t prompt_errors = array_length(prompt, "issues");
  const std::int64_t response_errors = array_length(response, "issues");
  const std::int64_t prompt_warnings = array_length(prompt, "warnings");
  const std::int64_t response_warnings = array_length(response, "warnings");

  Json summary = Json::object();
  // Unlike the run summary, this copies the result's own performance block unchanged.
  copy_keys(summary, result, kChatCopiedKeys);
  summary["provider"] = std::string(provider);
  // Chat summaries carry no token figures; both are always 0.
  summary["inputTokens"] = 0;
  summary["outputTokens"] = 0;
  summary["issueCount"] = prompt_errors + response_errors;
  summary["warningCount"] = prompt_warnings + response_warnings;
  summary["reviewIssueCounts"] = Json{{"promptErrors", prompt_errors},
                                      {"responseErrors", response_errors},
                                      {"promptWarnings", prompt_warnings},
                                      {"responseWarnings", response_warnings}};
  // A negative duration is clamped: -20 becomes 0.
  if (duration_ms) summary["durationMs"] = std::max<std::int64_t>(*duration_ms, 0);
  return summary;
}

Json build_chat_harness_report(AppDb& db, const Json& result, std::string_view provider,
                               std::optional<std::int64_t> duration_ms) {
  Json summary = summarize_harness_issues(result, provider, duration_ms);
  // The setting is read on every call, so a change applies from the next turn.
  if (!is_debug_full_run_traces_enabled(db)) return summary;
  Json harness = Json::object();
  copy_keys(harness, result, kHarnessKeys);
  summary["harness"] = std::move(harness);
  return summary;
}

}  // namespace talmosk::db
