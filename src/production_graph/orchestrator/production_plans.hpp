// The routing of the production graph: its node table (one constant row per
// node for the one graph engine), the node plans built from a start name, the
// 24-row edge table with its conditions, the selection of the next step after
// a node, the process-wide compile invalidation generation and the cache
// reset that goes with it.
//
// The edge table and its conditions are data (rows of {label, from, target,
// condition}); `select_next_production_edge` is the one walk over it. The
// generation map is one process-wide map behind one lock, held only for the
// map access; every other function here is pure and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/graph_engine.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// The node table the engine walks: one row per node in id order. `kind` is 1
// for the three barrier nodes the dispatcher runs itself, 0 for a body node;
// `awaits_provider` marks the two await barriers; `default_next` is the next
// node of the default plan (0 where the node has none there).
const std::array<core::GraphNodeContract, kProductionNodeCount>& production_node_table();

inline constexpr std::array<ProductionNodeId, 17> kDefaultProductionPlan{
    ProductionNodeId::resolve_goal,          ProductionNodeId::plan_scope,
    ProductionNodeId::retrieve_context,      ProductionNodeId::await_retrieve_provider,
    ProductionNodeId::retrieve_gold_exemplars, ProductionNodeId::compile_design,
    ProductionNodeId::load_world_bible,      ProductionNodeId::load_style_bible,
    ProductionNodeId::compile_memories,      ProductionNodeId::compile_production,
    ProductionNodeId::act,                   ProductionNodeId::await_production_provider,
    ProductionNodeId::harness_review,        ProductionNodeId::route_after_harness,
    ProductionNodeId::persist_proposal,      ProductionNodeId::write_trace_milestone,
    ProductionNodeId::interrupt_compare};
inline constexpr std::array<ProductionNodeId, 13> kReproposeProductionPlan{
    ProductionNodeId::build_feedback,        ProductionNodeId::retrieve_context,
    ProductionNodeId::await_retrieve_provider, ProductionNodeId::retrieve_gold_exemplars,
    ProductionNodeId::compile_design,        ProductionNodeId::load_world_bible,
    ProductionNodeId::load_style_bible,      ProductionNodeId::compile_memories,
    ProductionNodeId::compile_production,    ProductionNodeId::act,
    ProductionNodeId::await_production_provider, ProductionNodeId::harness_review,
    ProductionNodeId::route_after_harness};
inline constexpr std::array<ProductionNodeId, 4> kSegmentSplicePlan{
    ProductionNodeId::plan_segments, ProductionNodeId::act_segment, ProductionNodeId::await_production_provider,
    ProductionNodeId::merge_segments};
inline constexpr std::array<ProductionNodeId, 5> kReviewTailPlan{
    ProductionNodeId::harness_review, ProductionNodeId::route_after_harness, ProductionNodeId::persist_proposal,
    ProductionNodeId::write_trace_milestone, ProductionNodeId::interrupt_compare};

// The plan of a start name (trimmed; "check" stands for route_after_harness;
// an unknown or empty name gives the default plan). Never fails.
std::vector<ProductionNodeId> build_production_node_plan(std::string_view start_name);

// The plan as engine steps, every step unmarked.
std::vector<core::PlanStep> production_plan_steps(std::span<const ProductionNodeId> nodes, bool marked = false);

enum class ProductionHaltReason : std::uint8_t {
  finished,
  awaiting_production_provider,
  awaiting_retrieve_provider,
  failed,
};

struct ProductionEdgeOutcome {
  enum class Kind : std::uint8_t { proceed, insert_plan, halt };
  Kind kind = Kind::proceed;
  std::vector<ProductionNodeId> nodes;  // proceed: the row's target; insert_plan: the inserted list
  ProductionHaltReason halt = ProductionHaltReason::finished;
  bool operator==(const ProductionEdgeOutcome&) const = default;
};

// After `current` ran: halt(finished) for a state that is no longer running;
// else the first edge row from `current` whose condition holds decides; with
// none, proceed to the plan successor, or halt(finished) at the plan's end.
// Reads the state only.
ProductionEdgeOutcome select_next_production_edge(const ProductionGraphState& state, ProductionNodeId current,
                                                  std::span<const ProductionNodeId> plan);

// The larger of the session's entry in the process-wide invalidation map and
// the generation stored in its design session row; 0 for a blank id (no
// lookup). A row read failure is returned as it is.
core::Result<std::uint32_t> read_compile_graph_invalidation_generation(db::AppDb& db, std::string_view session_id);

// Raises the session's map entry to one more than the larger of the entry and
// `current` (saturating) and returns it.
std::uint32_t raise_compile_graph_invalidation_generation(std::string_view session_id, std::uint32_t current);

// The check before a node, a checkpoint or a finalize: a generation newer
// than the state's (absent counts as 0) clears the compile caches and is
// stored in the state. The lookup's error is returned as it is.
core::Result<void> apply_compile_graph_invalidation(db::AppDb& db, ProductionGraphState& state);

// The same check against a stored state document the caller has just read
// (the session row's `state`), so the row is not read a second time for one
// number.
void apply_compile_graph_invalidation(ProductionGraphState& state, const core::Json& stored_state);

// The check again for a state whose stored generation was applied (as above)
// from a read of the row made after `stored_read_after`: while the database
// has seen no write since that mark, the row still holds that generation, so
// only the process-wide map is consulted and the (large) stored document is
// not read again. Any write since, to any row, reads it as the first form does.
core::Result<void> apply_compile_graph_invalidation(db::AppDb& db, ProductionGraphState& state,
                                                    const db::DatabaseWriteMark& stored_read_after);

// Clears everything compiled from the authority inputs so the next compile
// rebuilds it. Status, trace, act, review, segment results and counters stay.
void invalidate_production_compile_caches(ProductionGraphState& state);

// Removes the null-valued top-level members of an object; other values and
// nested objects are left alone.
void drop_null_members(core::Json& value);

}  // namespace talmosk::production_graph
