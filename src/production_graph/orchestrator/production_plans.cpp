/*
 * Holds the production graph's routing data and the per-session compile invalidation generation.
 * Plans are fixed node lists, sliced by a start name, and the engine's node table is built from
 * the default plan at compile time. After each node, select_next_production_edge scans the 24-row
 * edge table in row order; the first row from that node whose condition holds decides, and the
 * plan successor is the fallback. Invalidation generations live in one locked process-wide map.
 * Readers take the larger of the map entry and the generation stored in the session row, and a
 * strictly newer generation clears the state's compile caches before it is recorded.
 */
#include "production_graph/orchestrator/production_plans.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "core/unicode.hpp"
#include "db/design_sessions.hpp"

namespace talmosk::production_graph {
namespace {

using Node = ProductionNodeId;

// Each value names one test in condition_holds. The pending and halt pairs run the same test; they
// differ only in the halt reason halt_reason_of maps them to. never always fails.
enum class EdgeCondition : std::uint8_t {
  plan_next,
  never,
  act_provider_pending,
  act_provider_halt,
  retrieve_provider_pending,
  retrieve_provider_halt,
  repropose_allowed,
  harness_invalid,
  persist_allowed,
  bibles_ready,
  bibles_missing,
  multi_segment_plan,
  segment_merge_ready,
  segments_remaining,
  all_segments_done,
};

// node proceeds to the row's `to`; halt stops with the reason halt_reason_of gives for the row's
// condition; repropose_loop and segment_splice insert a whole fixed plan.
enum class EdgeTarget : std::uint8_t { node, halt, repropose_loop, segment_splice };

// One routing row; `to` is read only for the node target.
struct ProductionGraphEdge {
  std::string_view label;
  Node from;
  EdgeTarget target;
  Node to;  // when target is node
  EdgeCondition condition;
};

constexpr ProductionGraphEdge edge_to(std::string_view label, Node from, Node to, EdgeCondition condition) {
  return {label, from, EdgeTarget::node, to, condition};
}
// Fills `to` with `from` only so the aggregate is complete; select_next_production_edge never
// reads it for these targets.
constexpr ProductionGraphEdge edge_special(std::string_view label, Node from, EdgeTarget target,
                                           EdgeCondition condition) {
  return {label, from, target, from, condition};
}

using C = EdgeCondition;
// Row order is part of the routing, because only the first matching row from a node counts. For
// act, a finished segment merge wins over a pending provider. For await_production_provider, a
// pending provider halts before the segment loop is checked, and all_segments_done (true for any
// multi-segment plan) is reached only after segments_remaining has failed. plan_next rows go to
// their fixed target whenever the node has any plan successor.
constexpr std::array<ProductionGraphEdge, 24> kProductionEdges{{
    edge_special("Segment translate splice", Node::compile_production, EdgeTarget::segment_splice,
                 C::multi_segment_plan),
    edge_to("Hydrate bibles before compile memories", Node::load_style_bible, Node::load_world_bible,
            C::bibles_missing),
    edge_to("Style snapshot ready \u2192 compile memories", Node::load_style_bible, Node::compile_memories,
            C::bibles_ready),
    edge_to("World query ready \u2192 style bible", Node::load_world_bible, Node::load_style_bible, C::bibles_ready),
    edge_to("Default world \u2192 style bible", Node::load_world_bible, Node::load_style_bible, C::plan_next),
    edge_to("Segment merge complete \u2192 harness review", Node::act, Node::harness_review, C::segment_merge_ready),
    edge_to("Await production provider finalize", Node::act, Node::await_production_provider,
            C::act_provider_pending),
    edge_to("Default act \u2192 await production provider", Node::act, Node::await_production_provider, C::plan_next),
    edge_to("Await retrieve provider finalize", Node::retrieve_context, Node::await_retrieve_provider,
            C::retrieve_provider_pending),
    edge_to("Default retrieve \u2192 await retrieve provider", Node::retrieve_context, Node::await_retrieve_provider,
            C::plan_next),
    edge_special("Defer retrieve provider halt", Node::await_retrieve_provider, EdgeTarget::halt,
                 C::retrieve_provider_halt),
    edge_to("Retrieve finalized \u2192 gold exemplars", Node::await_retrieve_provider, Node::retrieve_gold_exemplars,
            C::plan_next),
    edge_to("Defer act segment provider finalize", Node::act_segment, Node::await_production_provider,
            C::act_provider_pending),
    edge_to("Act segment \u2192 merge segments", Node::act_segment, Node::merge_segments, C::plan_next),
    edge_special("Defer production provider halt", Node::await_production_provider, EdgeTarget::halt,
                 C::act_provider_halt),
    edge_to("Continue segment act loop", Node::await_production_provider, Node::act_segment, C::segments_remaining),
    edge_to("All segments done \u2192 merge", Node::await_production_provider, Node::merge_segments,
            C::all_segments_done),
    edge_to("Production act finalized \u2192 harness review", Node::await_production_provider, Node::harness_review,
            C::plan_next),
    edge_to("Merge segments \u2192 harness review", Node::merge_segments, Node::harness_review, C::plan_next),
    edge_special("Repropose loop", Node::route_after_harness, EdgeTarget::repropose_loop, C::repropose_allowed),
    edge_special("Harness invalid \u2014 fail session", Node::route_after_harness, EdgeTarget::halt,
                 C::harness_invalid),
    edge_to("Continue to persist", Node::route_after_harness, Node::persist_proposal, C::persist_allowed),
    edge_to("Persist \u2192 trace", Node::persist_proposal, Node::write_trace_milestone, C::plan_next),
    edge_to("Trace \u2192 compare HITL", Node::write_trace_milestone, Node::interrupt_compare, C::plan_next),
}};

// False when the state has no quality yet.
bool is_quality(const ProductionGraphState& state, std::initializer_list<ProductionQualityState> any) {
  return state.quality_state && std::find(any.begin(), any.end(), *state.quality_state) != any.end();
}

// A nonzero segment_count overrides the list size. For example, count 0 with 3 segments gives 3
// (true), and count 1 with 5 segments gives 1 (false).
bool has_multi_segment_plan(const ProductionGraphState& state) {
  const auto& plan = state.production_loop.segment_plan;
  if (!plan) return false;
  const std::size_t count = plan->segment_count != 0 ? plan->segment_count : plan->segments.size();
  return count >= 2;
}

bool both_bibles_hydrated(const ProductionGraphState& state) {
  return state.production_loop.hydrated_style_bible && state.production_loop.hydrated_world_bible;
}

// has_successor is true when the node is in the plan and not its last entry. plan_next depends on
// nothing else.
bool condition_holds(EdgeCondition condition, const ProductionGraphState& state, bool has_successor) {
  using Q = ProductionQualityState;
  switch (condition) {
    case C::plan_next:
      return has_successor;
    case C::never:
      return false;
    case C::act_provider_pending:
    case C::act_provider_halt:
      return state.pending_provider;
    case C::retrieve_provider_pending:
    case C::retrieve_provider_halt:
      return state.pending_retrieve || state.pending_production_retrieve_provider.has_value();
    case C::repropose_allowed:
      return auto_repropose_pass_allowed(state);
    case C::harness_invalid:
      // With max_auto_repropose 0 this never holds, so a Failed or BlockedInvalid quality then
      // goes on to persist.
      return state.max_auto_repropose != 0 && is_quality(state, {Q::BlockedInvalid, Q::Failed});
    case C::persist_allowed:
      // Persist when auto repropose is off, when there is no quality or it is Clean, or when a
      // Warning or BlockedReviewable result has no repropose pass left. The repropose row is
      // checked first, so a Warning with a pass left loops instead.
      return state.max_auto_repropose == 0 ||
             (is_quality(state, {Q::Warning, Q::BlockedReviewable}) && !auto_repropose_pass_allowed(state)) ||
             !state.quality_state || *state.quality_state == Q::Clean;
    case C::bibles_ready:
      // With no project path there are no bibles to hydrate, so this counts as ready;
      // bibles_missing is its exact complement.
      return !production_state_project_path(state) || both_bibles_hydrated(state);
    case C::bibles_missing:
      return production_state_project_path(state) && !both_bibles_hydrated(state);
    case C::multi_segment_plan:
      return has_multi_segment_plan(state);
    case C::segment_merge_ready:
      return has_multi_segment_plan(state) && state.act && state.act->debug && state.act->debug->is_object() &&
             state.act->debug->contains("segmentMerge");
    case C::segments_remaining:
      // For example, count 3 with 1 completed holds. A count of 0 never does, whatever completed
      // is.
      return has_multi_segment_plan(state) && state.segment_count != 0 &&
             state.segment_results_completed < state.segment_count;
    case C::all_segments_done:
      // Only reached after segments_remaining failed for the same node, so here it means no
      // segment is left.
      return has_multi_segment_plan(state);
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// Only the three halting conditions have their own reason; every other condition, and halt_with's
// direct callers, give finished.
ProductionHaltReason halt_reason_of(EdgeCondition condition) {
  switch (condition) {
    case C::act_provider_halt:
      return ProductionHaltReason::awaiting_production_provider;
    case C::retrieve_provider_halt:
      return ProductionHaltReason::awaiting_retrieve_provider;
    case C::harness_invalid:
      return ProductionHaltReason::failed;
    default:
      return ProductionHaltReason::finished;
  }
}

ProductionEdgeOutcome halt_with(ProductionHaltReason reason) {
  return {.kind = ProductionEdgeOutcome::Kind::halt, .nodes = {}, .halt = reason};
}

std::vector<Node> nodes_of(std::span<const Node> nodes) { return {nodes.begin(), nodes.end()}; }

// The process-wide compile invalidation generations, by session id.
struct GenerationMap {
  std::mutex mutex;
  std::map<std::string, std::uint32_t, std::less<>> generations;
};

// A function-local static, so it is built once on first use and lives for the whole process; every
// generation function shares this one map.
GenerationMap& generation_map() {
  static GenerationMap map;
  return map;
}

// Uses find rather than operator[], so a session never raised stays out of the map and reads as 0.
std::uint32_t map_generation(const std::string& session_id) {
  GenerationMap& map = generation_map();
  const std::lock_guard<std::mutex> lock(map.mutex);
  const auto found = map.generations.find(session_id);
  return found == map.generations.end() ? 0 : found->second;
}

// Evaluated at compile time. default_next comes from each consecutive pair of the default plan, so
// act gets await_production_provider. interrupt_compare, and nodes outside the default plan, keep
// 0.
constexpr std::array<core::GraphNodeContract, kProductionNodeCount> build_node_table() {
  std::array<core::GraphNodeContract, kProductionNodeCount> table{};
  for (std::size_t i = 0; i < kProductionNodeCount; ++i) table[i].node = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i + 1 < kDefaultProductionPlan.size(); ++i) {
    table[static_cast<std::size_t>(kDefaultProductionPlan[i])].default_next =
        static_cast<std::uint8_t>(kDefaultProductionPlan[i + 1]);
  }
  for (Node barrier : {Node::await_retrieve_provider, Node::await_production_provider, Node::interrupt_compare}) {
    table[static_cast<std::size_t>(barrier)].kind = 1;
  }
  table[static_cast<std::size_t>(Node::await_retrieve_provider)].awaits_provider = 1;
  table[static_cast<std::size_t>(Node::await_production_provider)].awaits_provider = 1;
  return table;
}

constexpr auto kProductionNodeTable = build_node_table();

}  // namespace

const std::array<core::GraphNodeContract, kProductionNodeCount>& production_node_table() {
  return kProductionNodeTable;
}

// Examples: "check" gives the default plan from route_after_harness on (4 nodes). "act_segment"
// gives act_segment, await_production_provider and merge_segments followed by the 5-node review
// tail. A parsed name that appears in neither list gets find's end, which yields an empty plan.
std::vector<ProductionNodeId> build_production_node_plan(std::string_view start_name) {
  std::string_view name = core::trim_white_space(start_name);
  if (name == "check") name = "route_after_harness";
  const auto start = parse_production_node_name(name);
  if (!start) return nodes_of(kDefaultProductionPlan);
  std::vector<Node> plan;
  switch (*start) {
    case Node::build_feedback:
      return nodes_of(kReproposeProductionPlan);
    case Node::plan_segments:
    case Node::act_segment:
    case Node::merge_segments: {
      const auto from = std::find(kSegmentSplicePlan.begin(), kSegmentSplicePlan.end(), *start);
      plan.assign(from, kSegmentSplicePlan.end());
      plan.insert(plan.end(), kReviewTailPlan.begin(), kReviewTailPlan.end());
      return plan;
    }
    default: {
      const auto from = std::find(kDefaultProductionPlan.begin(), kDefaultProductionPlan.end(), *start);
      return {from, kDefaultProductionPlan.end()};
    }
  }
}

std::vector<core::PlanStep> production_plan_steps(std::span<const ProductionNodeId> nodes, bool marked) {
  std::vector<core::PlanStep> steps;
  steps.reserve(nodes.size());
  for (Node node : nodes) steps.push_back({.node = static_cast<std::uint8_t>(node), .marked = marked});
  return steps;
}

// The first occurrence of `current` in the plan decides has_successor. A non-running status halts
// before any row is read.
ProductionEdgeOutcome select_next_production_edge(const ProductionGraphState& state, ProductionNodeId current,
                                                  std::span<const ProductionNodeId> plan) {
  if (state.status != ProductionStatus::running) return halt_with(ProductionHaltReason::finished);
  const auto first = std::find(plan.begin(), plan.end(), current);
  const bool has_successor = first != plan.end() && std::next(first) != plan.end();
  for (const ProductionGraphEdge& edge : kProductionEdges) {
    if (edge.from != current || !condition_holds(edge.condition, state, has_successor)) continue;
    switch (edge.target) {
      case EdgeTarget::node:
        return {.kind = ProductionEdgeOutcome::Kind::proceed, .nodes = {edge.to}};
      case EdgeTarget::halt:
        return halt_with(halt_reason_of(edge.condition));
      case EdgeTarget::repropose_loop:
        return {.kind = ProductionEdgeOutcome::Kind::insert_plan, .nodes = nodes_of(kReproposeProductionPlan)};
      case EdgeTarget::segment_splice:
        return {.kind = ProductionEdgeOutcome::Kind::insert_plan, .nodes = nodes_of(kSegmentSplicePlan)};
    }
  }
  // No row matched. For example, plan_scope has no rows and goes on to retrieve_context;
  // interrupt_compare, which is last, halts finished.
  if (has_successor) return {.kind = ProductionEdgeOutcome::Kind::proceed, .nodes = {*std::next(first)}};
  return halt_with(ProductionHaltReason::finished);
}

namespace {

// Read from the stored state document; its number is what stored_generation converts.
constexpr std::string_view kGenerationMember = "compileGraphInvalidationGeneration";

// The generation a stored member stands for: its value clamped to 32 bits,
// 0 when absent, negative or not a whole number.
std::uint32_t stored_generation(const core::Json* member) {
  const auto value = member ? core::as_i64(*member) : std::nullopt;
  if (value && *value >= 0) {
    // Example: a stored 5000000000 clamps to 4294967295.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(*value), std::numeric_limits<std::uint32_t>::max()));
  }
  // An unsigned number for which as_i64 gives no value is clamped to the maximum as well.
  if (member && member->is_number_unsigned()) return std::numeric_limits<std::uint32_t>::max();
  return 0;
}

// Only a strictly larger generation acts, and an absent one counts as 0, so generation 0 never
// clears anything. Caches are cleared before the new generation is recorded.
void apply_generation(ProductionGraphState& state, std::uint32_t generation) {
  if (generation > state.compile_graph_invalidation_generation.value_or(0)) {
    invalidate_production_compile_caches(state);
    state.compile_graph_invalidation_generation = generation;
  }
}

}  // namespace

// The map is read before the row. A blank id returns 0 without touching the database.
core::Result<std::uint32_t> read_compile_graph_invalidation_generation(db::AppDb& db, std::string_view session_id) {
  const std::string id(core::trim_white_space(session_id));
  if (id.empty()) return 0U;
  const std::uint32_t mapped = map_generation(id);
  // Only the one member is read: the stored document can be large.
  auto generation = db::get_design_session_state_member(db, id, kGenerationMember);
  if (!generation) return core::fail(generation.error());
  // A member missing from the row gives a null pointer and so a stored generation of 0.
  return std::max(mapped, stored_generation(*generation ? &**generation : nullptr));
}

// operator[] creates a 0 entry on the first raise. Example: entry 0 with current 4 gives 5, and
// the same call again gives 6. Once at the 32-bit maximum the entry stays there. The key is
// trimmed to match map_generation's lookups.
std::uint32_t raise_compile_graph_invalidation_generation(std::string_view session_id, std::uint32_t current) {
  GenerationMap& map = generation_map();
  const std::lock_guard<std::mutex> lock(map.mutex);
  std::uint32_t& entry = map.generations[std::string(core::trim_white_space(session_id))];
  const std::uint32_t base = std::max(entry, current);
  entry = base == std::numeric_limits<std::uint32_t>::max() ? base : base + 1;
  return entry;
}

core::Result<void> apply_compile_graph_invalidation(db::AppDb& db, ProductionGraphState& state) {
  auto generation = read_compile_graph_invalidation_generation(db, state.session_id);
  if (!generation) return core::fail(generation.error());
  apply_generation(state, *generation);
  return {};
}

core::Result<void> apply_compile_graph_invalidation(db::AppDb& db, ProductionGraphState& state,
                                                    const db::DatabaseWriteMark& stored_read_after) {
  // The mark is taken now and compared with the caller's. Equality means no write has happened
  // since, so the row's generation is already applied and only the map can be newer.
  auto mark = db::database_write_mark(db);
  if (!mark) return core::fail(mark.error());
  if (*mark != stored_read_after) return apply_compile_graph_invalidation(db, state);
  const std::string id(core::trim_white_space(state.session_id));
  if (!id.empty()) apply_generation(state, map_generation(id));
  return {};
}

void apply_compile_graph_invalidation(ProductionGraphState& state, const core::Json& stored_state) {
  const std::string id(core::trim_white_space(state.session_id));
  if (id.empty()) return;
  // A blank id returns before this, so the map is never read with an empty key.
  const std::uint32_t stored = stored_generation(core::find_key(stored_state, kGenerationMember));
  apply_generation(state, std::max(map_generation(id), stored));
}

void invalidate_production_compile_caches(ProductionGraphState& state) {
  ProductionLoopMirrorState& loop = state.production_loop;
  loop.draft_baseline.reset();
  loop.edit_scope.reset();
  loop.production_compile.reset();
  loop.style_authority_hash.reset();
  loop.project_metadata_hash.reset();
  loop.world_bible_hash.reset();
  loop.compile_authority_hash.reset();
  loop.pending_retrieve_continuation.reset();
  loop.hydrated_style_bible.reset();
  loop.hydrated_world_bible.reset();
  loop.compiled_memories.reset();
  state.design_compile.reset();
  state.production_feedback.reset();
  state.production_draft_baseline.reset();
  state.style_authority_hash.reset();
  state.project_metadata_hash.reset();
  state.world_bible_hash.reset();
  state.compile_authority_hash.reset();
  state.gsw_picked_ids.clear();
  state.pending_design_gold_sample_strings.clear();
  state.retrieved_context_blocks.clear();
  // Only an object request has the member erased, so a pending act call cannot carry a precompiled
  // payload that the resets above have cleared.
  if (state.pending_production_act_provider && state.pending_production_act_provider->request.is_object()) {
    state.pending_production_act_provider->request.erase("precompiledProduction");
  }
}

void drop_null_members(core::Json& value) {
  if (!value.is_object()) return;
  for (auto member = value.begin(); member != value.end();) {
    if (member->is_null()) {
      // erase returns the following member, so the iterator moves only when nothing was erased;
      // incrementing an erased iterator would be undefined.
      member = value.erase(member);
    } else {
      ++member;
    }
  }
}

}  // namespace talmosk::production_graph
