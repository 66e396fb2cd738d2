/*
 * Runs the compile_production node. It skips runs without a production act request and fails a run
 * with a project path when either hydrated bible snapshot is missing. Otherwise it passes the
 * step's context to compile_production_via_worker. A successful compile replaces the whole state
 * with the worker's state, then refreshes the act segment summaries.
 */
#include "production_graph/nodes/compile_production_node.hpp"

#include <optional>

#include "production_graph/nodes/act_nodes.hpp"
#include "production_graph/orchestrator/production_compile.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"

namespace talmosk::production_graph {
namespace {

constexpr const char* kBibleSnapshotsRequired =
    "compile_production requires load_style_bible and load_world_bible snapshots";

}  // namespace

void run_compile_production_node(ProductionGraphState& state, const core::Json& step_input) {
  constexpr ProductionNodeId kNode = ProductionNodeId::compile_production;
  using Milestone = ProductionTraceMilestoneStatus;
  record_production_node_milestone(state, kNode, Milestone::started);
  if (!state.production_act_request) {
    record_production_node_milestone(state, kNode, Milestone::completed, "skipped-non-production");
    return;
  }
  const auto& loop = state.production_loop;
  // Only runs with a project path need both bible snapshots; other production runs compile without
  // them.
  if (production_state_project_path(state) && (!loop.hydrated_style_bible || !loop.hydrated_world_bible)) {
    state.status = ProductionStatus::failed;
    record_production_node_milestone(state, kNode, Milestone::failed, kBibleSnapshotsRequired);
    return;
  }
  std::optional<core::Json> context;
  if (const core::Json* given = core::find_key(step_input, "context")) context = *given;
  auto compiled = compile_production_via_worker(state, std::nullopt, context);
  if (!compiled) {
    state.status = ProductionStatus::failed;
    record_production_node_milestone(state, kNode, Milestone::failed, compiled.error());
    return;
  }
  // The move replaces every field, so the completed milestone lands on the worker's state; on
  // failure the old state is kept with its status set to failed.
  state = std::move(compiled->state);
  refresh_act_segment_summaries(state);
  record_production_node_milestone(state, kNode, Milestone::completed, compiled->detail);
}

}  // namespace talmosk::production_graph
