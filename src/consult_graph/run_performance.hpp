// The performance record of a consult run, built from the state's trace
// (milestones and counters) and what the run's provider pass reported. Pure
// functions over values; the state is only read. Never fail.
#pragma once

#include <optional>

#include "consult_graph/state.hpp"
#include "core/json.hpp"

namespace talmosk::consult_graph {

// One object per trace milestone: nodeId, status, round (always) and `at`
// when not empty; the detail is not carried.
core::Json consult_milestones_to_json(const ConsultTrace& trace);

core::Json build_consult_run_performance(const ConsultGraphState& state, const std::optional<core::Json>& runtime_timings,
                                         const std::optional<core::Json>& provider_metadata,
                                         const std::optional<core::Json>& metadata);

// Builds the record from a turn result's `runtimeTimings`, `providerMetadata`
// (else the last provider output's `metadata`) and `durationMs`, and stores
// it as the result's `performance` when the result is an object.
void merge_consult_run_timings(const ConsultGraphState& state, core::Json& result);

}  // namespace talmosk::consult_graph
