/*
 * Turns stored run-trace documents into plain JSON for local analytics. build_run_trace_view
 * flattens one run, reading its counts from the metadata object and deriving a duration.
 * summarize_local_run_analytics groups runs by provider and model, accumulates totals and turns
 * each group into a summary with averages and rates. The summary reads its counts from the top
 * level of each run, the shape that build_run_trace_view gives.
 */
#include "telemetry/run_analytics.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/decimal_text.hpp"
#include "core/saturating.hpp"

namespace talmosk::telemetry {
namespace {

using core::Json;

// A JSON integer in the signed 64-bit range (negative ones included); 0 for
// anything else, fractions and larger integers among them.
std::int64_t run_whole_number_at(const Json& value, std::string_view key) { return core::i64_at(value, key).value_or(0); }

// Only a text value counts; a missing key, or a value of another type, gives the fallback.
std::string run_text_or(const Json& value, std::string_view key, std::string_view fallback) {
  return core::string_at(value, key).value_or(std::string(fallback));
}

std::int64_t run_duration_ms(const Json& run, const Json* metadata) {
  if (metadata != nullptr) {
    // A stored whole-number durationMs wins over the timestamps, even when it is negative or 0.
    if (auto stored = core::i64_at(*metadata, "durationMs")) return *stored;
  }
  const auto created = core::string_at(run, "createdAt");
  const auto updated = core::string_at(run, "updatedAt");
  if (!created || !updated) return 0;
  // Timestamps are whole-number texts: createdAt "1000" and updatedAt "1500" give 500; an
  // updatedAt below createdAt, or either one not a decimal, gives 0.
  const auto from = core::parse_signed_decimal(*created);
  const auto to = core::parse_signed_decimal(*updated);
  if (!from || !to || *to < *from) return 0;
  std::int64_t elapsed = 0;
  // Times far apart on both sides of zero cannot be told in 64 bits.
  if (__builtin_sub_overflow(*to, *from, &elapsed)) return std::numeric_limits<std::int64_t>::max();
  return elapsed;
}

struct ModelRunTotals {
  std::string provider_id;
  std::string model_id;
  std::int64_t runs = 0;
  std::int64_t completed = 0;
  std::int64_t blocked_or_failed = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t duration_ms = 0;
  std::int64_t issues = 0;
  std::int64_t warnings = 0;
};

void add_run(ModelRunTotals& totals, const Json& run) {
  ++totals.runs;
  // A missing or non-text status counts as failed; "completed_with_warnings" counts as completed,
  // and any other status, such as "running", adds only to runs.
  const std::string status = run_text_or(run, "status", "failed");
  if (status == "completed" || status == "completed_with_warnings") ++totals.completed;
  if (status == "failed" || status == "blocked") ++totals.blocked_or_failed;
  // Each count goes through core::saturating_add; a missing, fractional or non-integer count adds
  // 0.
  totals.input_tokens = core::saturating_add(totals.input_tokens, run_whole_number_at(run, "inputTokens"));
  totals.output_tokens = core::saturating_add(totals.output_tokens, run_whole_number_at(run, "outputTokens"));
  totals.duration_ms = core::saturating_add(totals.duration_ms, run_whole_number_at(run, "durationMs"));
  totals.issues = core::saturating_add(totals.issues, run_whole_number_at(run, "issueCount"));
  totals.warnings = core::saturating_add(totals.warnings, run_whole_number_at(run, "warningCount"));
}

Json model_summary(const ModelRunTotals& totals) {
  // runs is at least 1, because a group is created only together with its first add_run; a
  // durationMs of 5 over 2 runs averages 2.5, which rounds to 3.
  const double runs = static_cast<double>(totals.runs);
  return Json{{"providerId", totals.provider_id},
              {"modelId", totals.model_id},
              {"runs", totals.runs},
              {"completed", totals.completed},
              {"blockedOrFailed", totals.blocked_or_failed},
              {"inputTokens", totals.input_tokens},
              {"outputTokens", totals.output_tokens},
              {"durationMs", totals.duration_ms},
              {"issues", totals.issues},
              {"warnings", totals.warnings},
              // std::llround rounds halves away from zero.
              {"averageDurationMs", static_cast<std::int64_t>(std::llround(static_cast<double>(totals.duration_ms) / runs))},
              {"issueRate", static_cast<double>(totals.issues) / runs},
              {"warningRate", static_cast<double>(totals.warnings) / runs}};
}

}  // namespace

Json build_run_trace_view(const Json& run) {
  const Json* metadata = core::find_key(run, "metadata");
  // Metadata that is not an object is treated as absent, so every count reads 0 and the duration
  // comes from the timestamps.
  if (metadata != nullptr && !metadata->is_object()) metadata = nullptr;
  const auto metadata_count = [metadata](std::string_view key) {
    return metadata != nullptr ? run_whole_number_at(*metadata, key) : 0;
  };
  return Json{{"runId", run_text_or(run, "runId", "")},
              {"projectId", run_text_or(run, "projectId", "")},
              {"chapterId", core::copy_key(run, "chapterId")},
              {"task", run_text_or(run, "task", "unknown")},
              {"providerId", run_text_or(run, "providerId", "unknown")},
              {"modelId", run_text_or(run, "modelId", "unknown")},
              {"status", run_text_or(run, "status", "failed")},
              {"inputTokens", metadata_count("inputTokens")},
              {"outputTokens", metadata_count("outputTokens")},
              {"issueCount", metadata_count("issueCount")},
              {"warningCount", metadata_count("warningCount")},
              {"durationMs", run_duration_ms(run, metadata)}};
}

Json summarize_local_run_analytics(const std::vector<Json>& runs, const Json& queue_summary,
                                   const Json& review_summary) {
  std::unordered_map<std::string, std::size_t> index_of_key;
  std::vector<ModelRunTotals> groups;  // in order of first appearance
  for (const Json& run : runs) {
    std::string provider = run_text_or(run, "providerId", "unknown");
    std::string model = run_text_or(run, "modelId", "unknown");
    // try_emplace keeps the first index for a repeated key, so later runs of the same provider and
    // model add to the existing group; a new key gets the next index in groups.
    const auto [found, added] = index_of_key.try_emplace(provider + ":" + model, groups.size());
    if (added) groups.push_back(ModelRunTotals{.provider_id = std::move(provider), .model_id = std::move(model)});
    add_run(groups[found->second], run);
  }
  Json summaries = Json::array();
  // Summaries come out in the order each key first appeared, not sorted.
  for (const ModelRunTotals& totals : groups) summaries.push_back(model_summary(totals));
  return Json{{"modelSummaries", std::move(summaries)}, {"queueSummary", queue_summary},
              {"reviewSummary", review_summary}};
}

}  // namespace talmosk::telemetry
