/*
 * Tests the goal and trace nodes on the shared NodeTest fixture, then checks that each listed body
 * can be reached by its wire name through the worker host bridge. The goal test runs resolve_goal
 * then plan_scope on one state and compares the goal and proposal source before and after. The
 * trace test runs write_trace_milestone twice on one state to show that the performance record is
 * rebuilt each time. The bridge test serializes a state into a JSON document and expects the named
 * node's completed milestone back.
 */
#include "production_graph/nodes/goal_nodes.hpp"

#include "production_graph/nodes/review_nodes.hpp"
#include "production_graph/orchestrator/production_host_bridge.hpp"
#include "production_node_fixture.hpp"

namespace talmosk::production_graph {
namespace goal_nodes_test {

using core::Json;
using production_node_fixture::closing_milestone;
using production_node_fixture::node_test_state;
using Node = ProductionNodeId;

class GoalNodes : public production_node_fixture::NodeTest {};

// Only an assistant-surface revise with contextConsultRevise widens the scope, appending the
// context chapters after the existing ch1; the same run sets proposal_source to Assistant.
TEST_F(GoalNodes, ResolveAndPlanScopeAddTwoMilestonesEachAndWidenOnlyAnAssistantConsultRevise) {
  ProductionGraphState consult = node_test_state("revise", Json{{"contextConsultRevise", true}}, "assistant");
  consult.context_chapter_ids = {"ch2", "ch3"};
  consult.goal.scope_chapter_ids = {"ch1"};
  // Cleared so the next assertion shows that resolve_goal sets it.
  consult.proposal_source.reset();
  ASSERT_TRUE(run(consult, Node::resolve_goal));
  const std::vector<std::string> widened{"ch1", "ch2", "ch3"};
  EXPECT_EQ(consult.goal.scope_chapter_ids, widened);
  EXPECT_EQ(consult.proposal_source, "Assistant");
  ASSERT_TRUE(run(consult, Node::plan_scope));
  // plan_scope keeps the widened list as it is.
  EXPECT_EQ(consult.goal.scope_chapter_ids, widened);

  ProductionGraphState editor = node_test_state("translate", Json::object());
  editor.context_chapter_ids = {"ch2"};
  // A copy taken to show that an editor translate changes neither the goal nor the proposal
  // source.
  const ProductionGraphState before = editor;
  ASSERT_TRUE(run(editor, Node::resolve_goal));
  ASSERT_TRUE(run(editor, Node::plan_scope));
  EXPECT_EQ(editor.goal, before.goal);
  EXPECT_EQ(editor.proposal_source, before.proposal_source);
  // Each node adds a started milestone without detail and a completed one with f0-noop, so two
  // nodes give four in order.
  ASSERT_EQ(editor.trace.node_milestones.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) {
    const ProductionTraceMilestone& milestone = editor.trace.node_milestones[i];
    EXPECT_EQ(milestone.node_id, i < 2 ? Node::resolve_goal : Node::plan_scope);
    EXPECT_EQ(milestone.status,
              i % 2 == 0 ? ProductionTraceMilestoneStatus::started : ProductionTraceMilestoneStatus::completed);
    EXPECT_EQ(milestone.detail, i % 2 == 0 ? std::nullopt : std::optional<std::string>("f0-noop"));
  }
}

TEST_F(GoalNodes, WriteTraceMilestoneReplacesThePerformanceWithOrWithoutAnAct) {
  ProductionGraphState state = node_test_state("translate", Json::object());
  // The stale key shows that the record is replaced rather than merged.
  state.trace.performance = Json{{"stale", true}};
  ASSERT_TRUE(run(state, Node::write_trace_milestone));
  ASSERT_TRUE(state.trace.performance);
  EXPECT_FALSE(state.trace.performance->contains("stale"));
  EXPECT_EQ(state.trace.performance->value("schema", ""), "tal-mosk.run-trace-performance.v1");
  EXPECT_EQ(closing_milestone(state), std::make_pair(std::string("completed"), std::string("f0-noop")));

  state.act = ProductionActState{};
  state.act->ok = true;
  // cacheHits.inputTokens is read from providerMetadata.promptTokens (40), cachedInputTokens
  // carries 10, and checkpointWrites copies the counter value 3.
  state.act->debug = Json{{"providerMetadata", {{"promptTokens", 40}, {"cachedInputTokens", 10}}}};
  state.trace.performance_counters.checkpoint_writes = 3;
  ASSERT_TRUE(run(state, Node::write_trace_milestone));
  EXPECT_EQ(state.trace.performance->at("cacheHits").at("inputTokens"), 40);
  EXPECT_EQ(state.trace.performance->at("cacheHits").at("cachedInputTokens"), 10);
  EXPECT_EQ(state.trace.performance->at("checkpointWrites"), 3);
}

}  // namespace goal_nodes_test
}  // namespace talmosk::production_graph

namespace talmosk::production_graph {
namespace goal_nodes_test {

TEST_F(GoalNodes, EveryInstalledBodyIsReachableByWireNameThroughTheHostBridge) {
  // A planner returning no issues is set for this test and reset to empty at the end.
  set_issue_retrieval_planner([](const ProductionGraphState&) { return std::vector<Json>{}; });
  ProductionGraphState state = node_test_state("translate", Json::object());
  // The state crosses the bridge as its serialized document.
  auto document = serialize_production_graph_state(state);
  ASSERT_TRUE(document);
  for (const char* name : {"resolve_goal", "plan_scope", "write_trace_milestone", "compile_design", "compile_memories",
                           "load_style_bible", "load_world_bible", "harness_review", "route_after_harness",
                           "build_feedback", "plan_segments", "merge_segments", "persist_proposal"}) {
    // Every call starts from the same serialized state, so the nodes run independently rather than
    // as a chain.
    auto answer = run_production_graph_node_for_worker(db(), Json{{"state", *document}, {"nodeId", name}});
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    const Json& milestones = answer->at("state").at("trace").at("nodeMilestones");
    ASSERT_FALSE(milestones.empty()) << name;
    // The last milestone must name the requested node, showing the wire name reached that body.
    EXPECT_EQ(milestones.back().at("nodeId"), name);
    EXPECT_EQ(milestones.back().at("status"), "completed") << name;
  }
  set_issue_retrieval_planner({});
}

}  // namespace goal_nodes_test
}  // namespace talmosk::production_graph
