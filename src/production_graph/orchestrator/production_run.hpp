// The production run loop: one resumable walk over the production graph from
// a start node, on the one graph engine (core::walk_graph).
//
// The loop builds the start node's plan, runs each step through the node
// dispatcher, checkpoints after every node, asks the edge table where to go,
// forks the two bible loads onto two threads after compile_design, and ends
// when the plan is used up, the status stops being "running", or the edge
// table halts it (waiting for a model, or a failed harness check). It keeps
// two save flags for the length of a call so a state already saved by its
// last checkpoint is not saved twice.
//
// Runs synchronously on the caller's thread; its only parallel work is the
// bible-load fork/join, each branch on its own deep copy of the state, joined
// before the loop goes on. The state is owned by the caller; no lock.
#pragma once

#include <cstddef>
#include <span>

#include "core/graph_engine.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// Walks the graph from `start`. On success the caller reads the outcome from
// the state (status, pending provider calls); on error the state keeps every
// change made before the failing operation, and the database the last save.
core::Result<void> run_production_graph(db::AppDb& db, ProductionGraphState& state, ProductionNodeId start);

// Walks on from `done`, a node whose run the state already holds (its
// checkpoint was the last one written): the edge table routes from it as if
// it had just run, and nothing of it runs again.
core::Result<void> resume_production_graph_after(db::AppDb& db, ProductionGraphState& state, ProductionNodeId done);

// The body of one bible-load branch: the member's node body on the copy.
// Other nodes: "unsupported production fork/join branch node: <Label>".
core::Result<ProductionGraphState> run_production_fork_branch(db::AppDb& db, ProductionNodeId node,
                                                              ProductionGraphState copy);

// The fork condition after compile_design at `index`: the position of the
// join (the next compile_memories) when both bible loads stand between.
std::optional<std::size_t> production_fork_join_index(std::span<const core::PlanStep> plan, std::size_t index);

// Runs both bible loads in parallel on copies, merges world then style,
// writes their "authority_bible_loads" checkpoints and answers the updated
// bookkeeping. A failing or throwing branch ends it with its error (or
// "production fork/join branch panicked"); nothing of the branches is merged.
core::Result<ProductionSaveBookkeeping> run_production_bible_fork_join(db::AppDb& db, ProductionGraphState& state,
                                                                       bool repropose_pass,
                                                                       ProductionSaveBookkeeping bookkeeping);

// The interruption a run leaves at interrupt_compare.
ProductionStudioInterruption build_design_compare_interruption(const ProductionGraphState& state);

}  // namespace talmosk::production_graph
