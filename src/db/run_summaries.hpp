// Compact summaries of a finished provider run, stored as the `metadata` of
// its run document: the run summary of a translation or revision run and the
// chat run summary of one chat turn.
//
// The builders copy selected values of the run's result document as they are
// (JSON null when a key, or the object that should hold it, is missing) and
// count what the harnesses reported. They never fail: a value of the wrong
// JSON type counts as missing. Counts follow two rules: a signed count is an
// integer written without fraction or exponent inside the signed 64-bit range
// (else 0); a positive count is a signed count above 0 (else 0).
//
// Ownership: results are read only and summaries are returned by value.
// Thread-safety: plain computations on the caller's values, except
// build_chat_harness_report, which takes the AppDb lock for one settings
// read and so must not be called while the caller holds a DbLock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {

// What the input and output harnesses of a run reported, by severity.
struct HarnessSeverityCounts {
  std::int64_t harness_errors = 0;
  std::int64_t output_harness_errors = 0;
  std::int64_t harness_warnings = 0;
  std::int64_t output_harness_warnings = 0;
};

// The run summary of a translation or revision run: ok, provider, and
// otelTraceId (only when `otel_trace_id` is given and not empty) from the
// caller; copies of the result's error, runtimeTimings, chapterProduction,
// runContract, supervisorTrace, egressManifest and debug.providerMetadata;
// inputTokens/outputTokens as signed counts of the provider metadata's
// promptTokens/completionTokens; issueCount and warningCount as the sums of
// the caller's counts (saturating); then read_token_usage with the provider
// metadata.
core::Json summarize_run_trace(bool ok, const core::Json& result, std::string_view provider,
                               const HarnessSeverityCounts& counts, std::optional<std::string_view> otel_trace_id);

// Adds the prompt-cache figures to `summary` when it is an object (else does
// nothing): cachedInputTokens, and performance replaced by
// {"cacheHits": {cachedInputTokens, inputTokens, cacheHitRatio}} where the
// two counts are positive counts of the metadata's cachedInputTokens and
// promptTokens, and the ratio is their quotient as a float (0.0 when either
// is 0). `provider_metadata` may be null: both counts are then 0.
void read_token_usage(core::Json& summary, const core::Json* provider_metadata);

// The chat run summary of one turn, without `harness`: copies of the result's
// ok, error, blocked, aborted, streamed, finishReason, truncated, runContract,
// contextManifest, supervisorTrace, egressManifest and performance; provider
// as given; inputTokens and outputTokens always 0; issueCount, warningCount
// and reviewIssueCounts from the lengths of promptHarness/responseHarness
// `issues` and `warnings` arrays; durationMs only when a duration is given,
// 0 when it is negative.
core::Json summarize_harness_issues(const core::Json& result, std::string_view provider,
                                    std::optional<std::int64_t> duration_ms);

// summarize_harness_issues, plus `harness` (copies of the result's
// promptHarness, responseHarness, contextManifest, turnPlan and toolManifest)
// when the debug_full_run_traces setting is on; a failed read counts as off.
core::Json build_chat_harness_report(AppDb& db, const core::Json& result, std::string_view provider,
                                     std::optional<std::int64_t> duration_ms);

}  // namespace talmosk::db
