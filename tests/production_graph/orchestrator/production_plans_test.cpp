/*
 * Tests how the production graph picks its route: the node sequence each start name expands to,
 * the static node table, and the edge chosen after a node (halt, proceed or splice in new nodes).
 * It also covers cache invalidation before a recompile and a helper that removes null members from
 * JSON. Plans are compared as one space-joined string of node names, so a mismatch shows the whole
 * sequence.
 */
#include "production_graph/orchestrator/production_plans.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::production_graph {
namespace production_plans_test {

std::vector<std::string> names_of(const std::vector<ProductionNodeId>& nodes) {
  std::vector<std::string> names;
  for (ProductionNodeId node : nodes) names.emplace_back(production_node_name(node));
  return names;
}

// The first name is added without a leading space.
std::string joined(const std::vector<ProductionNodeId>& nodes) {
  std::string text;
  for (const std::string& name : names_of(nodes)) text += (text.empty() ? "" : " ") + name;
  return text;
}

// The rows show that empty, unknown and space-padded names all yield the full seventeen-node
// default plan, while a known node name yields the default plan from that node onward. check
// starts at route_after_harness. build_feedback runs from retrieve_context through
// route_after_harness and stops there. The segment start names pass through act_segment, the
// provider wait and merge_segments before the shared tail.
TEST(ProductionPlans, PlanOfEveryStartName) {
  const std::string default_plan =
      "resolve_goal plan_scope retrieve_context await_retrieve_provider retrieve_gold_exemplars compile_design "
      "load_world_bible load_style_bible compile_memories compile_production act await_production_provider "
      "harness_review route_after_harness persist_proposal write_trace_milestone interrupt_compare";
  const std::string tail = "harness_review route_after_harness persist_proposal write_trace_milestone interrupt_compare";
  struct Case {
    const char* start;
    std::string plan;
  };
  const Case cases[] = {
      {"resolve_goal", default_plan},
      {"", default_plan},
      {"nonsense", default_plan},
      {"  resolve_goal ", default_plan},
      {"check", "route_after_harness persist_proposal write_trace_milestone interrupt_compare"},
      {"retrieve_gold_exemplars",
       "retrieve_gold_exemplars compile_design load_world_bible load_style_bible compile_memories compile_production "
       "act await_production_provider " + tail},
      {"interrupt_compare", "interrupt_compare"},
      {"build_feedback",
       "build_feedback retrieve_context await_retrieve_provider retrieve_gold_exemplars compile_design "
       "load_world_bible load_style_bible compile_memories compile_production act await_production_provider "
       "harness_review route_after_harness"},
      {"plan_segments", "plan_segments act_segment await_production_provider merge_segments " + tail},
      {"act_segment", "act_segment await_production_provider merge_segments " + tail},
      {"merge_segments", "merge_segments " + tail},
      {"harness_review", tail},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(build_production_node_plan(c.start)), c.plan) << c.start;
  EXPECT_EQ(build_production_node_plan("").size(), 17U);
}

TEST(ProductionPlans, NodeTableFollowsTheDefaultPlan) {
  const auto& table = production_node_table();
  // Each row's node field equals its position, so the table can be indexed by a node id cast to
  // size_t, as the checks below do.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].node, i);
  EXPECT_EQ(table[static_cast<std::size_t>(ProductionNodeId::compile_design)].default_next,
            static_cast<std::uint8_t>(ProductionNodeId::load_world_bible));
  // The last node of the default plan has a default_next of 0, and await_production_provider is
  // the row flagged as waiting on a provider.
  EXPECT_EQ(table[static_cast<std::size_t>(ProductionNodeId::interrupt_compare)].default_next, 0);
  EXPECT_EQ(table[static_cast<std::size_t>(ProductionNodeId::await_production_provider)].awaits_provider, 1);
}

ProductionGraphState running_state() {
  ProductionGraphState state;
  state.session_id = "s";
  state.production_act_request = ProductionActRequest{ProductionTask::translate, core::Json::object()};
  return state;
}

// Segment count and slice count are set separately, so a test can give a plan whose segment_count
// disagrees with its number of slices, as the splice row does with 0 and 3.
ChapterSegmentPlan plan_of(std::uint32_t count, std::size_t slices) {
  ChapterSegmentPlan plan;
  plan.segment_count = count;
  plan.segments.resize(slices);
  return plan;
}

// Table of edge choices. halt defaults to finished and inserted to 0, and each is compared only
// for the outcome kind it belongs to. The rows show that an interrupted run halts, and that act
// itself proceeds while a provider is pending because the await node is where the run halts. A
// plan ending in merge_segments halts there with finished.
TEST(ProductionEdges, SelectionTable) {
  using Kind = ProductionEdgeOutcome::Kind;
  using H = ProductionHaltReason;
  const auto default_plan = build_production_node_plan("");
  struct Case {
    const char* name;
    std::function<void(ProductionGraphState&)> setup;
    ProductionNodeId node;
    std::vector<ProductionNodeId> plan;
    Kind kind;
    H halt = H::finished;
    std::size_t inserted = 0;
  };
  const Case cases[] = {
      {"interrupted halts", [](auto& s) { s.status = ProductionStatus::interrupted; }, ProductionNodeId::act,
       default_plan, Kind::halt},
      {"act pending proceeds", [](auto& s) { s.pending_provider = true; }, ProductionNodeId::act, default_plan,
       Kind::proceed},
      {"await still pending", [](auto& s) { s.pending_provider = true; }, ProductionNodeId::await_production_provider,
       default_plan, Kind::halt, H::awaiting_production_provider},
      {"await retrieve pending", [](auto& s) { s.pending_production_retrieve_provider = core::Json::object(); },
       ProductionNodeId::await_retrieve_provider, default_plan, Kind::halt, H::awaiting_retrieve_provider},
      {"repropose allowed",
       [](auto& s) {
         // With a Warning and one pass used of two allowed, route_after_harness splices in 13
         // nodes; at two passes of two it proceeds instead.
         s.max_auto_repropose = 2;
         s.quality_state = ProductionQualityState::Warning;
         s.auto_repropose_passes = 1;
       },
       ProductionNodeId::route_after_harness, default_plan, Kind::insert_plan, H::finished, 13},
      {"repropose used up",
       [](auto& s) {
         s.max_auto_repropose = 2;
         s.quality_state = ProductionQualityState::Warning;
         s.auto_repropose_passes = 2;
       },
       ProductionNodeId::route_after_harness, default_plan, Kind::proceed},
      {"invalid without repropose goes on",
       [](auto& s) { s.quality_state = ProductionQualityState::BlockedInvalid; },
       ProductionNodeId::route_after_harness, default_plan, Kind::proceed},
      {"invalid with repropose fails",
       [](auto& s) {
         // BlockedInvalid proceeds while max_auto_repropose keeps its default, but halts the run
         // as failed once it is 1.
         s.max_auto_repropose = 1;
         s.quality_state = ProductionQualityState::BlockedInvalid;
       },
       ProductionNodeId::route_after_harness, default_plan, Kind::halt, H::failed},
      {"splice by slices", [](auto& s) { s.production_loop.segment_plan = plan_of(0, 3); },
       ProductionNodeId::compile_production, default_plan, Kind::insert_plan, H::finished, 4},
      {"one slice no splice", [](auto& s) { s.production_loop.segment_plan = plan_of(1, 1); },
       ProductionNodeId::compile_production, default_plan, Kind::proceed},
      {"merge last halts", [](auto&) {}, ProductionNodeId::merge_segments, {ProductionNodeId::merge_segments},
       Kind::halt},
      {"style with only world hydrated",
       [](auto& s) {
         // A project path with only the world bible hydrated still lets load_style_bible proceed.
         s.production_act_request->request["projectPath"] = "/p";
         s.production_loop.hydrated_world_bible = core::Json::object();
       },
       ProductionNodeId::load_style_bible, default_plan, Kind::proceed},
  };
  // Each row starts from running_state, a translate request with no pending provider, before its
  // setup runs.
  for (const Case& c : cases) {
    ProductionGraphState state = running_state();
    c.setup(state);
    const ProductionEdgeOutcome outcome = select_next_production_edge(state, c.node, c.plan);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    if (c.kind == Kind::halt) {
      EXPECT_EQ(outcome.halt, c.halt) << c.name;
    }
    if (c.kind == Kind::insert_plan) {
      EXPECT_EQ(outcome.nodes.size(), c.inserted) << c.name;
    }
  }
}

// With 1 of 3 segment results completed, the edge after the provider wait goes back to act_segment
// and names it in outcome.nodes, while the kind stays proceed.
TEST(ProductionEdges, SegmentLoopContinuesToTheNamedNodeButTheRowNamesActSegment) {
  ProductionGraphState state = running_state();
  state.production_loop.segment_plan = plan_of(3, 3);
  state.segment_count = 3;
  state.segment_results_completed = 1;
  const auto plan = build_production_node_plan("plan_segments");
  const auto outcome = select_next_production_edge(state, ProductionNodeId::await_production_provider, plan);
  EXPECT_EQ(outcome.kind, ProductionEdgeOutcome::Kind::proceed);
  EXPECT_EQ(outcome.nodes, std::vector<ProductionNodeId>{ProductionNodeId::act_segment});
}

TEST(ProductionCaches, InvalidationClearsCompiledInputsOnly) {
  ProductionGraphState state = running_state();
  state.production_loop.production_compile = core::Json::object();
  state.production_loop.hydrated_world_bible = core::Json::object();
  state.production_loop.segment_results.push_back({});
  state.gsw_picked_ids = {"g"};
  state.world_bible_hash = "h";
  state.act = ProductionActState{};
  state.pending_production_act_provider =
      PendingProductionProviderState{ProductionTask::translate, core::Json{{"precompiledProduction", 1}, {"x", 2}}};
  // Invalidation clears the compiled bundle, the hydrated world bible, the picked gsw ids, the
  // world bible hash and the precompiledProduction member of the pending act request. Segment
  // results, the act and the request's other members stay.
  invalidate_production_compile_caches(state);
  EXPECT_FALSE(state.production_loop.production_compile);
  EXPECT_FALSE(state.production_loop.hydrated_world_bible);
  EXPECT_EQ(state.production_loop.segment_results.size(), 1U);
  EXPECT_TRUE(state.gsw_picked_ids.empty());
  EXPECT_FALSE(state.world_bible_hash);
  EXPECT_TRUE(state.act);
  EXPECT_EQ(state.pending_production_act_provider->request, (core::Json{{"x", 2}}));
}

TEST(ProductionJson, DropNullMembers) {
  core::Json value = core::Json::parse(R"({"a":null,"b":{"c":null},"d":1})");
  // Only direct members of the top-level object are removed: the nested null in b survives, and an
  // array holding null is left unchanged.
  drop_null_members(value);
  EXPECT_EQ(value, core::Json::parse(R"({"b":{"c":null},"d":1})"));
  core::Json array = core::Json::parse("[null]");
  drop_null_members(array);
  EXPECT_EQ(array, core::Json::parse("[null]"));
}

}  // namespace production_plans_test
}  // namespace talmosk::production_graph
