/*
 * Turns a consult state's trace into a performance record. The milestones become a JSON array and
 * the counters go through the run-trace performance module. Both are joined with the optional
 * runtime timings, provider metadata and run metadata into one five-key input object, which
 * build_run_trace_performance_record turns into the record. merge_consult_run_timings is the entry
 * point for a finished turn result: it collects the optional parts from that result, calls
 * build_consult_run_performance, and writes the record back into the result.
 */
#include "consult_graph/run_performance.hpp"

#include "run_trace_performance/performance_record.hpp"

namespace talmosk::consult_graph {

using core::Json;

namespace {

// Absent parts become explicit nulls, so the builder's input always carries all five keys.
Json value_or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

}  // namespace

Json consult_milestones_to_json(const ConsultTrace& trace) {
  Json milestones = Json::array();
  for (const ConsultTraceMilestone& milestone : trace.node_milestones) {
    Json entry = {{"nodeId", consult_node_name(milestone.node)},
                  {"status", to_name(milestone.status)},
                  {"round", milestone.round}};
    if (!milestone.at.empty()) entry["at"] = milestone.at;
    milestones.push_back(std::move(entry));
  }
  return milestones;
}

Json build_consult_run_performance(const ConsultGraphState& state, const std::optional<Json>& runtime_timings,
                                   const std::optional<Json>& provider_metadata, const std::optional<Json>& metadata) {
  const Json input = {{"milestones", consult_milestones_to_json(state.trace)},
                      {"counters", run_trace_performance::run_trace_counters_to_json(state.trace.performance_counters)},
                      {"runtimeTimings", value_or_null(runtime_timings)},
                      {"providerMetadata", value_or_null(provider_metadata)},
                      {"metadata", value_or_null(metadata)}};
  return run_trace_performance::build_run_trace_performance_record(input);
}

void merge_consult_run_timings(const ConsultGraphState& state, Json& result) {
  std::optional<Json> runtime_timings;
  std::optional<Json> provider_metadata;
  std::optional<Json> metadata;
  if (const Json* timings = core::find_key(result, "runtimeTimings")) runtime_timings = *timings;
  if (const Json* given = core::find_key(result, "providerMetadata")) {
    provider_metadata = *given;
  } else if (state.worker_payload && state.worker_payload->last_provider_output) {
    if (const Json* inner = core::find_key(*state.worker_payload->last_provider_output, "metadata")) {
      provider_metadata = *inner;
    }
  }
  // The duration is wrapped as run metadata; for example, a result with durationMs 1200 gives
  // {"durationMs": 1200}.
  if (const Json* duration = core::find_key(result, "durationMs")) metadata = Json{{"durationMs", *duration}};
  Json performance = build_consult_run_performance(state, runtime_timings, provider_metadata, metadata);
  // The record is always built. For a result that is not an object it is discarded, since only an
  // object can take the key.
  if (result.is_object()) result["performance"] = std::move(performance);
}

}  // namespace talmosk::consult_graph
