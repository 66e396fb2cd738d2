// The performance block of a graph run's trace: the counters a run keeps in
// its state document (`RunTracePerformanceCounters`) and the record
// (schema "tal-mosk.run-trace-performance.v1") built from a run's milestones,
// counters, runtime timings and provider metadata.
//
// Everything here is a pure function over values the caller owns: no state,
// no locks, safe from any thread. Building a record never fails; only reading
// counters from a state document can (a wrong type, an out-of-range value).
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::run_trace_performance {

inline constexpr const char* kRunTracePerformanceSchema = "tal-mosk.run-trace-performance.v1";

// The run's own work counters, nested in a graph state's trace.
struct RunTracePerformanceCounters {
  std::uint32_t checkpoint_writes = 0;
  std::uint32_t graph_state_persists = 0;
  std::uint64_t worker_payload_bytes = 0;
  std::uint64_t worker_response_bytes = 0;
  std::optional<std::int64_t> egress_scan_ms{};
  bool operator==(const RunTracePerformanceCounters&) const = default;
};

// True when every count is 0 and `egressScanMs` is absent: a state document
// then leaves the counters out.
bool counters_are_empty(const RunTracePerformanceCounters& counters);

// The state-document form: the five camelCase keys, `egressScanMs` left out
// when absent.
core::Json serialize_run_trace_performance_counters(const RunTracePerformanceCounters& counters);

// Reads the state-document form: an object whose keys are all optional, or an
// array of up to five values in field order. Errors are the record reader's
// texts ("invalid type: ..., expected struct RunTracePerformanceCounters", ...).
core::Result<RunTracePerformanceCounters> deserialize_run_trace_performance_counters(const core::Json& value);

// Lets a record that nests the counters read them with the one reader.
core::Result<void> read_member(RunTracePerformanceCounters& out, const core::Json& value);

// The `counters` member of a performance input: all five keys, `egressScanMs`
// null when absent.
core::Json run_trace_counters_to_json(const RunTracePerformanceCounters& counters);

// The performance record of a `RunTracePerformanceInput` (`milestones`,
// `counters`, `runtimeTimings`, `providerMetadata`, `metadata`). Unreadable
// milestones are skipped; missing or mistyped members count as described
// with each key of the record. Never fails.
core::Json build_run_trace_performance_record(const core::Json& input);

// Node timings of readable milestones: one entry per node and round that both
// started and finished (finish not before start), in byte order of
// "<node>:<round>".
core::Json pair_node_milestones(const core::Json& milestones);

// The compact eight-key view of a stored record that run bundles and telemetry
// envelopes carry: `totalDurationMs`, `providerMs`, `nonProviderMs`,
// `checkpointWrites`, `workerPayloadBytes`, `nodeCount` and, from `cacheHits`,
// `cachedInputTokens` and `cacheHitRatio`, each copied as it stands; a missing
// value is 0 (`cacheHitRatio` null). Any value is accepted. Never fails.
core::Json summarize_run_trace_performance(const core::Json& record);

}  // namespace talmosk::run_trace_performance
