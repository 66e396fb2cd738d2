// Node dispatch of the production graph: one table maps each node to its body,
// the three barrier nodes (the two awaits and interrupt_compare) run inline,
// and every node leaves its started/completed/failed milestones in the trace.
//
// Bodies are installed per node (`set_production_node_body`); a node whose
// body is not installed answers "<body name> is not available yet.". The
// table is process-wide behind a lock; a body runs outside it and must be
// safe to run on a bible-load branch thread (it gets its own state copy).
// Install bodies at start-up or in a test, never while a run is going on.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// A node body: the database handle, the state (changed in place) and the
// node input ({"context":{"reproposePass":bool}} from the node step, the
// worker's payload from the host bridge). Answers success or an error text.
using ProductionNodeBody = std::function<core::Result<void>(db::AppDb& db, ProductionGraphState& state,
                                                           const core::Json& input)>;

// Installs `body` for `node`; an empty function restores the default. The
// three barrier nodes have no body: installing one for them is ignored.
void set_production_node_body(ProductionNodeId node, ProductionNodeBody body);

// The name of the body a node runs ("run_resolve_goal_node", ...), or the
// empty text for a barrier node.
std::string_view production_node_body_name(ProductionNodeId node);

// Runs one node: its body, or the barrier inline. The body's error passes
// unchanged.
core::Result<void> run_production_graph_node(db::AppDb& db, ProductionGraphState& state, ProductionNodeId node,
                                             const core::Json& input);

// The node input of a plan step.
core::Json production_node_step_input(bool repropose_pass);

// Runs the node with the input of a plan step.
core::Result<void> run_production_node_step(db::AppDb& db, ProductionGraphState& state, ProductionNodeId node,
                                            bool repropose_pass);

// Whether the state document still has to be saved after the last checkpoint.
struct ProductionSaveBookkeeping {
  bool state_write_pending = false;
  bool state_saved_at_checkpoint = false;
  bool operator==(const ProductionSaveBookkeeping&) const = default;
};

// saved: nothing pending, saved at the checkpoint; deferred: a save pending;
// reused: unchanged.
void apply_production_checkpoint_outcome(ProductionCheckpointOutcome outcome, ProductionSaveBookkeeping& bookkeeping);

// A node run out of turn before a compile: progress, the node step, the
// "authority_barrier" detail and checkpoint; the bookkeeping after it.
core::Result<ProductionSaveBookkeeping> run_production_node_with_barrier(db::AppDb& db, ProductionGraphState& state,
                                                                         ProductionNodeId node, bool repropose_pass,
                                                                         ProductionSaveBookkeeping bookkeeping);

// Appends one milestone: the node, the status, the time now and the node run
// id "<runId or sessionId>:<DisplayName>:<milestones before>".
void record_production_node_milestone(ProductionGraphState& state, ProductionNodeId node,
                                      ProductionTraceMilestoneStatus status,
                                      std::optional<std::string_view> detail = std::nullopt);

}  // namespace talmosk::production_graph
