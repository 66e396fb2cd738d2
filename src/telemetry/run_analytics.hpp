// Read-side views of stored run traces for the local analytics: the compact
// RunTraceView of one run and the per-provider-and-model summary of a list
// of them. Nothing leaves the machine; nothing is read or written here.
//
// Pure functions over the caller's values; they never fail and are safe
// from any thread.
#pragma once

#include <vector>

#include "core/json.hpp"

namespace talmosk::telemetry {

// The RunTraceView of one run-trace row document (as query_run_traces gives
// it): runId and projectId (text, else ""), chapterId (copied whatever its
// type, null when missing), task, providerId and modelId (text, else
// "unknown"), status (text, else "failed"), inputTokens, outputTokens,
// issueCount and warningCount (the metadata's whole numbers, else 0) and
// durationMs: the metadata's whole-number durationMs; else updatedAt minus
// createdAt when both are whole-number texts and updatedAt is not the
// smaller; else 0.
core::Json build_run_trace_view(const core::Json& run);

// {"modelSummaries": [...], "queueSummary": <queue_summary>,
// "reviewSummary": <review_summary>}: one summary per provider-and-model
// key ("<provider>:<model>", each "unknown" when not text) in order of
// first appearance, with runs, completed, blockedOrFailed, the sums of the
// five numbers, averageDurationMs (rounded, halves away from zero) and the
// unrounded issueRate and warningRate.
core::Json summarize_local_run_analytics(const std::vector<core::Json>& runs, const core::Json& queue_summary,
                                         const core::Json& review_summary);

}  // namespace talmosk::telemetry
