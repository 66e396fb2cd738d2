/*
 * Turns a provider run's request and result into one run_traces row, then runs two follow-up
 * steps. The recorder reads the severity counts and trace id once into RunCounts and picks full
 * debug metadata or the summary by the app setting. It then builds the row from the run contract's
 * profile columns and version labels, and stores it. After the store, a failed developer telemetry
 * enqueue is only logged, while a failed review-issue replacement still fails the call with the
 * row already stored. record_translation_request_run wraps this for the summarize task and folds
 * the run id into the reply.
 */
#include "telemetry/translation_run_record.hpp"

#include "db/review_issue_lifecycle.hpp"
#include "db/review_issues.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/saturating.hpp"
#include "core/unicode.hpp"
#include "db/app_settings.hpp"
#include "db/run_summaries.hpp"
#include "db/run_traces.hpp"
#include "telemetry/dev_telemetry_outbox.hpp"
#include "telemetry/harness_status.hpp"

namespace talmosk::telemetry {
namespace {

using core::Json;

// Version labels used when runContract has no string at that key.
constexpr std::string_view kDefaultPromptVersion = "translation-draft:v1";
constexpr std::string_view kDefaultHarnessVersion = "prompt-harness:v1";
constexpr std::string_view kDefaultPolicyVersion = "review-policy:v1";

// A whole number: an integer inside the signed 64-bit range, else 0.
std::int64_t run_count_at(const Json& root, std::string_view pointer) {
  const Json* value = core::find_key_path(root, pointer);
  // A missing path gives 0 as well, so an absent severity block counts as no findings.
  return value != nullptr ? core::as_i64(*value).value_or(0) : 0;
}

// An absent key becomes an explicit JSON null, so the metadata always carries the key.
Json copy_or_null(const Json* value) { return value != nullptr ? *value : Json(nullptr); }

// A version label of the runContract as it stands (an empty text counts).
std::string contract_version(const Json& result, std::string_view key, std::string_view fallback) {
  // A non-string label, such as a number, falls back to the default, while "" is kept as "".
  const Json* contract = core::find_key(result, "runContract");
  const Json* value = contract != nullptr ? core::find_key(*contract, key) : nullptr;
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// Order decides the status: failure first, then output issues, then warnings, so an ok run with
// both issues and warnings is "blocked".
std::string run_status(bool ok, const Json& result) {
  if (!ok) return "failed";
  if (summarize_output_harness_issues(result)) return "blocked";
  if (summarize_output_harness_warnings(result)) return "completed_with_warnings";
  return "completed";
}

struct RunCounts {
  db::HarnessSeverityCounts severity;
  const Json* provider_metadata = nullptr;
  std::optional<std::string> trace_id;
};

// provider_metadata points into `result`, so the RunCounts must not outlive it.
RunCounts read_run_counts(const Json& result) {
  RunCounts counts;
  counts.severity.harness_errors = run_count_at(result, "/debug/harness/severity/errors");
  counts.severity.output_harness_errors = run_count_at(result, "/debug/outputHarness/severity/errors");
  counts.severity.harness_warnings = run_count_at(result, "/debug/harness/severity/warnings");
  counts.severity.output_harness_warnings = run_count_at(result, "/debug/outputHarness/severity/warnings");
  counts.provider_metadata = core::find_key_path(result, "/debug/providerMetadata");
  // A top-level otelTraceId wins; providerMetadata's is read only when the top level has none.
  if (auto trace = core::string_at(result, "otelTraceId")) {
    counts.trace_id = std::move(trace);
  } else if (counts.provider_metadata != nullptr) {
    counts.trace_id = core::string_at(*counts.provider_metadata, "otelTraceId");
  }
  return counts;
}

// The metadata kept when full debug run traces are on: the whole debug
// object and the raw severity figures beside the summary's counts.
Json full_debug_metadata(bool ok, const Json& result, std::string_view provider, const RunCounts& counts) {
  Json metadata = Json::object();
  metadata["ok"] = ok;
  metadata["error"] = core::copy_key(result, "error");
  metadata["provider"] = std::string(provider);
  metadata["providerMetadata"] = copy_or_null(counts.provider_metadata);
  metadata["runtimeTimings"] = core::copy_key(result, "runtimeTimings");
  metadata["inputTokens"] = run_count_at(result, "/debug/providerMetadata/promptTokens");
  metadata["outputTokens"] = run_count_at(result, "/debug/providerMetadata/completionTokens");
  // Saturating, so two very large counts stay at the int64 maximum instead of wrapping.
  metadata["issueCount"] = core::saturating_add(counts.severity.harness_errors, counts.severity.output_harness_errors);
  metadata["warningCount"] = core::saturating_add(counts.severity.harness_warnings, counts.severity.output_harness_warnings);
  metadata["runContract"] = core::copy_key(result, "runContract");
  metadata["harness"] = core::copy_key(result, "debug");
  // Raw severity values copied as they stand (null when absent), unlike the integer counts above.
  metadata["reviewIssueCounts"] = Json{
      {"promptErrors", copy_or_null(core::find_key_path(result, "/debug/harness/severity/errors"))},
      {"outputErrors", copy_or_null(core::find_key_path(result, "/debug/outputHarness/severity/errors"))},
      {"outputWarnings", copy_or_null(core::find_key_path(result, "/debug/outputHarness/severity/warnings"))}};
  // Set only when a trace id was found, so the key is absent rather than null otherwise.
  if (counts.trace_id) metadata["otelTraceId"] = *counts.trace_id;
  db::read_token_usage(metadata, counts.provider_metadata);
  return metadata;
}

core::Result<void> replace_chapter_review_issues(db::AppDb& db, const Json& result, std::string_view project_id,
                                                 const std::optional<std::string>& chapter_id, std::string_view now) {
  const Json* issues = core::find_key(result, "reviewIssues");
  // Nothing changes unless the request names a chapter and the result has a non-empty reviewIssues
  // array; a failed stale marking stops before any upsert.
  if (issues == nullptr || !issues->is_array() || !chapter_id || issues->empty()) return {};
  if (auto marked = db::mark_open_review_issues_stale(db, project_id, *chapter_id, now); !marked) return marked;
  return db::upsert_review_issues(db, issues->get<std::vector<Json>>());
}

}  // namespace

core::Result<Json> record_translation_run_trace(db::AppDb& db, const Json& request, const Json& result,
                                                std::string_view task, std::optional<std::int64_t> duration_ms) {
  // One millisecond timestamp serves as createdAt, updatedAt, the fallback run id "run-<now>" and
  // the review-issue time.
  const std::string now = core::get_unix_time_ms();
  const std::string project_id = core::string_at(request, "projectId").value_or("unknown");
  const std::optional<std::string> chapter_id = core::string_at(request, "chapterId");
  const std::string run_id = core::string_at(result, "runId").value_or("run-" + now);
  const bool ok = core::bool_at(result, "ok").value_or(false);
  const std::string provider = core::string_at(result, "provider").value_or("unknown");
  const RunCounts counts = read_run_counts(result);

  Json metadata = db::is_debug_full_run_traces_enabled(db)
                      ? full_debug_metadata(ok, result, provider, counts)
                      : db::summarize_run_trace(ok, result, provider, counts.severity, counts.trace_id);
  // durationMs goes into either metadata form, a negative duration stored as 0; a non-object
  // metadata gets none.
  if (duration_ms && metadata.is_object()) metadata["durationMs"] = std::max<std::int64_t>(*duration_ms, 0);

  // Profile columns form the base row; keys set below overwrite any of the same name.
  Json run = run_contract_profile_columns(result);
  run["runId"] = run_id;
  run["projectId"] = project_id;
  run["chapterId"] = core::text_or_null(chapter_id);
  run["task"] = std::string(task);
  run["providerId"] = run_contract_provider_profile_id(result, provider);
  run["modelId"] = resolve_run_model_id(request, result, provider);
  run["status"] = run_status(ok, result);
  run["promptVersion"] = contract_version(result, "promptVersion", kDefaultPromptVersion);
  run["harnessVersion"] = contract_version(result, "harnessVersion", kDefaultHarnessVersion);
  run["policyVersion"] = contract_version(result, "policyVersion", kDefaultPolicyVersion);
  run["metadata"] = std::move(metadata);
  run["createdAt"] = now;
  run["updatedAt"] = now;
  run["otelTraceId"] = core::text_or_null(counts.trace_id);

  // A store failure is the only exit before any side effect.
  if (auto stored = db::record_run_trace(db, run); !stored) return std::unexpected(std::move(stored.error()));
  if (auto queued = enqueue_dev_telemetry_envelope(db, run, result); !queued) {
    core::log_line("dev telemetry enqueue failed: " + queued.error());
  }
  // The row is already stored when this step fails, so the caller gets an error for a run that was
  // recorded.
  if (auto issues = replace_chapter_review_issues(db, result, project_id, chapter_id, now); !issues) {
    return std::unexpected(std::move(issues.error()));
  }
  return Json{{"runId", run_id}};
}

Json record_translation_request_run(db::AppDb& db, Json payload, const Json& result, std::int64_t duration_ms) {
  // An object payload with a "request" key hands over that value; any other payload is itself the
  // request. Moving is allowed because payload is taken by value.
  Json request = payload.is_object() && payload.contains("request") ? std::move(payload["request"]) : std::move(payload);
  // Recording is attempted even for a non-object result, and its error is dropped here.
  auto recorded = record_translation_run_trace(db, request, result, "summarize", duration_ms);
  if (!result.is_object()) return result;
  Json reply = result;
  reply.erase("reviewIssues");
  // runId is set only when recording succeeded; otherwise any runId the result already had stays.
  if (recorded) reply["runId"] = (*recorded)["runId"];
  return reply;
}

}  // namespace talmosk::telemetry
