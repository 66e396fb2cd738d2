// The plain production nodes: resolve_goal and plan_scope (one body that
// applies the assistant authorship to the goal) and write_trace_milestone
// (the run's performance record).
#pragma once

#include <optional>

#include "core/json.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// The run-trace performance record of the state's milestones and counters
// with the given runtime timings, provider metadata and metadata (absent ones
// as null). Never fails.
core::Json build_production_run_performance(const ProductionGraphState& state,
                                            const std::optional<core::Json>& runtime_timings,
                                            const std::optional<core::Json>& provider_metadata,
                                            const std::optional<core::Json>& metadata);

// Installs resolve_goal, plan_scope and write_trace_milestone.
void install_goal_node_bodies();

}  // namespace talmosk::production_graph
