/*
 * Provides the bodies of resolve_goal, plan_scope and write_trace_milestone, and the function that
 * assembles a run's performance record. The first two share one body, which applies assistant
 * authorship to the state between its two milestones. write_trace_milestone takes runtime timings
 * and provider metadata from the act's debug JSON when present. It stores the record built from
 * the state's milestones and counters in state.trace.performance.
 */
#include "production_graph/nodes/goal_nodes.hpp"

#include "production_graph/orchestrator/production_nodes.hpp"
#include "run_trace_performance/performance_record.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;
using Milestone = ProductionTraceMilestoneStatus;

core::Result<void> run_goal_scope_node(ProductionNodeId node, ProductionGraphState& state) {
  record_production_node_milestone(state, node, Milestone::started);
  apply_assistant_authorship_to_production_state(state);
  record_production_node_milestone(state, node, Milestone::completed, "f0-noop");
  return {};
}

core::Result<void> run_write_trace_milestone_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::write_trace_milestone;
  record_production_node_milestone(state, node, Milestone::started);
  // Either value stays absent, and so becomes null in the record, when the act, its debug JSON or
  // the member is missing.
  std::optional<Json> runtime_timings;
  std::optional<Json> provider_metadata;
  if (state.act && state.act->debug) {
    if (const Json* timings = core::find_key(*state.act->debug, "runtimeTimings")) runtime_timings = *timings;
    if (const Json* metadata = core::find_key(*state.act->debug, "providerMetadata")) provider_metadata = *metadata;
  }
  // Built after this node's started milestone and before its completed one, so the record shows
  // the node only as started.
  state.trace.performance = build_production_run_performance(state, runtime_timings, provider_metadata, std::nullopt);
  record_production_node_milestone(state, node, Milestone::completed, "f0-noop");
  return {};
}

}  // namespace

Json build_production_run_performance(const ProductionGraphState& state, const std::optional<Json>& runtime_timings,
                                      const std::optional<Json>& provider_metadata,
                                      const std::optional<Json>& metadata) {
  Json milestones = Json::array();
  for (const ProductionTraceMilestone& milestone : state.trace.node_milestones) {
    milestones.push_back(write_production_trace_milestone(milestone));
  }
  Json counters = write_run_trace_performance_counters(state.trace.performance_counters);
  // egressScanMs is set to null when the counters lack it, so the record input always carries that
  // key.
  if (!counters.contains("egressScanMs")) counters["egressScanMs"] = nullptr;
  const Json input = {{"milestones", std::move(milestones)},
                      {"counters", std::move(counters)},
                      {"runtimeTimings", core::value_or_null(runtime_timings)},
                      {"providerMetadata", core::value_or_null(provider_metadata)},
                      {"metadata", core::value_or_null(metadata)}};
  return run_trace_performance::build_run_trace_performance_record(input);
}

void install_goal_node_bodies() {
  for (const ProductionNodeId node : {ProductionNodeId::resolve_goal, ProductionNodeId::plan_scope}) {
    // node is captured by value, so each registered body records milestones under its own id.
    set_production_node_body(node, [node](db::AppDb&, ProductionGraphState& state, const Json&) {
      return run_goal_scope_node(node, state);
    });
  }
  set_production_node_body(ProductionNodeId::write_trace_milestone,
                           [](db::AppDb&, ProductionGraphState& state, const Json&) {
                             return run_write_trace_milestone_node(state);
                           });
}

}  // namespace talmosk::production_graph
