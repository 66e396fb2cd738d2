#include "production_graph/orchestrator/production_nodes.hpp"

#include <array>
#include <mutex>
#include <string>

#include "core/clock.hpp"
#include "core/not_available.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_progress.hpp"

namespace talmosk::production_graph {
namespace {

// The body each node runs, by node id; "" for the barriers run inline.
constexpr std::array<std::string_view, kProductionNodeCount> kProductionNodeBodyNames{
    "run_resolve_goal_node",
    "run_plan_scope_node",
    "run_retrieve_context_node",
    "",
    "run_retrieve_gold_exemplars_node",
    "run_build_feedback_node",
    "run_compile_design_node",
    "run_load_world_bible_node",
    "run_load_style_bible_node",
    "run_compile_memories_node",
    "run_compile_production_node",
    "record_segment_plan_milestone",
    "run_act_segment_node",
    "run_merge_segments_node",
    "run_act_node",
    "",
    "run_harness_review_node",
    "run_route_after_harness_node",
    "run_persist_proposal_node",
    "run_write_trace_milestone_node",
    "",
};

struct NodeBodyTable {
  std::mutex mutex;
  std::array<ProductionNodeBody, kProductionNodeCount> bodies;
};

NodeBodyTable& node_body_table() {
  static NodeBodyTable table;
  return table;
}

ProductionNodeBody installed_body(ProductionNodeId node) {
  NodeBodyTable& table = node_body_table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  return table.bodies[static_cast<std::size_t>(node)];
}

// A barrier node: started, then completed with its detail.
void run_barrier_node(ProductionGraphState& state, ProductionNodeId node) {
  std::string_view detail;
  switch (node) {
    case ProductionNodeId::await_retrieve_provider:
      detail = state.pending_retrieve ? "await-retrieve-provider" : "retrieve-provider-finalized";
      break;
    case ProductionNodeId::await_production_provider:
      detail = state.pending_provider ? "await-production-provider" : "production-provider-finalized";
      break;
    default:
      detail = "await-hitl";
      break;
  }
  record_production_node_milestone(state, node, ProductionTraceMilestoneStatus::started);
  record_production_node_milestone(state, node, ProductionTraceMilestoneStatus::completed, detail);
  if (node == ProductionNodeId::interrupt_compare) state.status = ProductionStatus::interrupted;
}

}  // namespace

void apply_production_checkpoint_outcome(ProductionCheckpointOutcome outcome, ProductionSaveBookkeeping& bookkeeping) {
  switch (outcome) {
    case ProductionCheckpointOutcome::saved:
      bookkeeping = {.state_write_pending = false, .state_saved_at_checkpoint = true};
      break;
    case ProductionCheckpointOutcome::deferred:
      bookkeeping = {.state_write_pending = true, .state_saved_at_checkpoint = false};
      break;
    case ProductionCheckpointOutcome::reused:
      break;
  }
}

void set_production_node_body(ProductionNodeId node, ProductionNodeBody body) {
  if (production_node_body_name(node).empty()) return;
  NodeBodyTable& table = node_body_table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  table.bodies[static_cast<std::size_t>(node)] = std::move(body);
}

std::string_view production_node_body_name(ProductionNodeId node) {
  return kProductionNodeBodyNames[static_cast<std::size_t>(node)];
}

core::Result<void> run_production_graph_node(db::AppDb& db, ProductionGraphState& state, ProductionNodeId node,
                                             const core::Json& input) {
  const std::string_view body_name = production_node_body_name(node);
  if (body_name.empty()) {
    run_barrier_node(state, node);
    return {};
  }
  const ProductionNodeBody body = installed_body(node);
  if (!body) return core::not_available_yet(body_name);
  return body(db, state, input);
}

core::Json production_node_step_input(bool repropose_pass) {
  return core::Json{{"context", {{"reproposePass", repropose_pass}}}};
}

core::Result<void> run_production_node_step(db::AppDb& db, ProductionGraphState& state, ProductionNodeId node,
                                            bool repropose_pass) {
  core::Json input = production_node_step_input(repropose_pass);
  // The segment act only ever defers its provider call; without the flag it
  // refuses to act, so a sliced chapter reached by the run could never start.
  if (node == ProductionNodeId::act_segment) input["context"]["deferProductionActProvider"] = true;
  return run_production_graph_node(db, state, node, input);
}

core::Result<ProductionSaveBookkeeping> run_production_node_with_barrier(db::AppDb& db, ProductionGraphState& state,
                                                                         ProductionNodeId node, bool repropose_pass,
                                                                         ProductionSaveBookkeeping bookkeeping) {
  report_production_node_progress(state, node, repropose_pass);
  if (auto ran = run_production_node_step(db, state, node, repropose_pass); !ran) return core::fail(ran.error());
  report_production_node_detail(state, node, "authority_barrier", repropose_pass);
  auto outcome = write_production_checkpoint(db, state, node, "authority_barrier", repropose_pass);
  if (!outcome) return core::fail(outcome.error());
  apply_production_checkpoint_outcome(*outcome, bookkeeping);
  return bookkeeping;
}

void record_production_node_milestone(ProductionGraphState& state, ProductionNodeId node,
                                      ProductionTraceMilestoneStatus status, std::optional<std::string_view> detail) {
  const std::string& run_key = state.trace.run_id ? *state.trace.run_id : state.session_id;
  ProductionTraceMilestone milestone;
  milestone.node_id = node;
  milestone.status = status;
  milestone.at = core::get_unix_time_ms();
  milestone.node_run_id = run_key + ":" + std::string(production_node_debug_name(node)) + ":" +
                          std::to_string(state.trace.node_milestones.size());
  if (detail) milestone.detail = std::string(*detail);
  state.trace.node_milestones.push_back(std::move(milestone));
}

}  // namespace talmosk::production_graph
