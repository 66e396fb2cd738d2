/*
 * Tests walk_graph, which runs a plan of steps from a start index. After each step, a route hook
 * moves to the next step, stops, jumps to a node, or inserts new steps. A before hook may refuse a
 * step. Recorder supplies hooks that log every node run, and plan_from_order builds a plan from a
 * fixed node order. The tests also check that inserted steps stay in the plan and that errors from
 * either hook end the walk.
 */
#include "core/graph_engine.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace talmosk::core {
namespace graph_engine_test {

// Flattens a plan to its node numbers so a whole plan can be compared in one check.
std::vector<std::uint8_t> nodes_of(const std::vector<PlanStep>& steps) {
  std::vector<std::uint8_t> nodes;
  for (const PlanStep& step : steps) nodes.push_back(step.node);
  return nodes;
}

// Runs a plan of nodes 0..4 and records every node that ran; `route_of`
// decides the route after each node.
struct Recorder {
  std::vector<std::uint8_t> ran;
  // Defaults to plain order, so a Recorder with no route set walks the plan step by step.
  std::function<GraphRoute(const PlanStep&)> route_of = [](const PlanStep&) { return GraphRoute::next(); };

  // Both lambdas capture this and read route_of only when called, so the Recorder must outlive the
  // returned hooks, and a route_of assigned afterwards still takes effect.
  GraphHooks hooks() {
    return {.run = [this](const PlanStep& step) -> Result<void> {
              ran.push_back(step.node);
              return {};
            },
            .route = [this](const PlanStep& step, std::span<const PlanStep>) -> Result<GraphRoute> {
              // The plan span is ignored; routing depends only on the step just run.
              return route_of(step);
            }};
  }
};

constexpr std::array<std::uint8_t, 5> kOrder{0, 1, 2, 3, 4};

TEST(GraphEngine, WalksTheRoutesTheGraphChooses) {
  struct Case {
    const char* name;
    std::size_t start;
    std::function<GraphRoute(const PlanStep&)> route_of;
    std::vector<std::uint8_t> expected_ran;
  };
  // Shared by reference with the looping row and counted within that single run. The trace is
  // 0,1,2,3, jump to 1 (loops=1), then 1,2,3, jump to 1 (loops=2), then 1,2,3 and on to 4.
  int loops = 0;
  const Case cases[] = {
      {"plain order", 0, [](const PlanStep&) { return GraphRoute::next(); }, {0, 1, 2, 3, 4}},
      {"entry in the middle", 3, [](const PlanStep&) { return GraphRoute::next(); }, {3, 4}},
      {"entry past the end runs nothing", 9, [](const PlanStep&) { return GraphRoute::next(); }, {}},
      {"stop after a node", 0,
       [](const PlanStep& s) { return s.node == 2 ? GraphRoute::stop() : GraphRoute::next(); }, {0, 1, 2}},
      {"go_to skips ahead", 0,
       [](const PlanStep& s) { return s.node == 1 ? GraphRoute::go_to(4) : GraphRoute::next(); }, {0, 1, 4}},
      {"go_to loops back twice, then goes on", 0,
       [&loops](const PlanStep& s) {
         if (s.node == 3 && loops < 2) {
           ++loops;
           return GraphRoute::go_to(1);
         }
         return GraphRoute::next();
       },
       {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4}},
      {"go_to a node outside the plan ends the run", 0,
       [](const PlanStep& s) { return s.node == 1 ? GraphRoute::go_to(42) : GraphRoute::next(); }, {0, 1}},
  };
  for (const Case& row : cases) {
    Recorder recorder;
    recorder.route_of = row.route_of;
    // A fresh plan for each row, since walk_graph can change the plan it is given.
    std::vector<PlanStep> plan = plan_from_order(kOrder);
    // A start past the end, a stop and a go_to to a node missing from the plan all end the walk
    // successfully rather than with an error.
    ASSERT_TRUE(walk_graph(plan, row.start, recorder.hooks())) << row.name;
    EXPECT_EQ(recorder.ran, row.expected_ran) << row.name;
  }
}

TEST(GraphEngine, InsertedStepsRunNextAndStayInThePlanWithTheirMarks) {
  Recorder recorder;
  // Without this flag the inserted node 2 would route again, insert again, and never finish.
  bool inserted = false;
  std::vector<bool> marks;
  GraphHooks hooks = recorder.hooks();
  // Replaces only run to record marks as well. The route hook still comes from recorder.hooks()
  // and sees the route_of set below.
  hooks.run = [&](const PlanStep& step) -> Result<void> {
    recorder.ran.push_back(step.node);
    marks.push_back(step.marked);
    return {};
  };
  recorder.route_of = [&](const PlanStep& step) {
    if (step.node == 2 && !inserted) {
      inserted = true;
      // The two marked steps run right after node 2, ahead of 3. They stay in the plan in that
      // order, which the final check of the plan shows.
      return GraphRoute::insert({{.node = 7, .marked = true}, {.node = 2, .marked = true}});
    }
    return GraphRoute::next();
  };
  std::vector<PlanStep> plan = plan_from_order(kOrder);
  ASSERT_TRUE(walk_graph(plan, 0, hooks));
  EXPECT_EQ(recorder.ran, (std::vector<std::uint8_t>{0, 1, 2, 7, 2, 3, 4}));
  EXPECT_EQ(marks, (std::vector<bool>{false, false, false, true, true, false, false}));
  EXPECT_EQ(nodes_of(plan), (std::vector<std::uint8_t>{0, 1, 2, 7, 2, 3, 4}));
}

TEST(GraphEngine, ErrorsAndRefusalsEndTheRunWhereTheyHappen) {
  std::vector<std::uint8_t> ran;
  GraphHooks hooks{
      .before = [](const PlanStep& step) -> Result<bool> { return step.node != 3; },
      .run = [&ran](const PlanStep& step) -> Result<void> {
        ran.push_back(step.node);
        if (step.node == 9) return fail("node nine failed");
        return {};
      },
  };
  std::vector<PlanStep> plan = plan_from_order(kOrder);
  ASSERT_TRUE(walk_graph(plan, 0, hooks));
  EXPECT_EQ(ran, (std::vector<std::uint8_t>{0, 1, 2}));  // before() refused node 3

  ran.clear();
  // There is no route hook here, yet the walk still moves from 0 to 9. Node 1 never runs because
  // the error from 9 ends the walk.
  std::vector<PlanStep> failing{{.node = 0}, {.node = 9}, {.node = 1}};
  Result<void> failed = walk_graph(failing, 0, hooks);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "node nine failed");
  EXPECT_EQ(ran, (std::vector<std::uint8_t>{0, 9}));

  // An error from before ends the walk with that error, before any run.
  hooks.before = [](const PlanStep&) -> Result<bool> { return fail("generation lookup failed"); };
  std::vector<PlanStep> again = plan_from_order(kOrder);
  EXPECT_EQ(walk_graph(again, 0, hooks).error(), "generation lookup failed");
}

// find_plan_step searches from the given index, that index included. If nothing matches there or
// later, it falls back to the first match from the start. It returns the plan size when the node
// is absent.
TEST(GraphEngine, FindPlanStepPrefersTheNextOccurrence) {
  const std::vector<PlanStep> plan{{.node = 5}, {.node = 6}, {.node = 5}, {.node = 7}};
  EXPECT_EQ(find_plan_step(plan, 5, 0), 0u);
  EXPECT_EQ(find_plan_step(plan, 5, 1), 2u);
  EXPECT_EQ(find_plan_step(plan, 5, 3), 0u);  // none later: the first from the start
  EXPECT_EQ(find_plan_step(plan, 8, 0), plan.size());
}

}  // namespace graph_engine_test
}  // namespace talmosk::core
