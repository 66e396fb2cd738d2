// Shared pieces of the node tests: a state with an act request, the node
// bodies installed, and the closing milestone of a node.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "production_graph/nodes/production_node_bodies.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/state/production_state.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::production_graph::production_node_fixture {

using core::Json;

inline ProductionGraphState node_test_state(const std::string& task, Json request,
                                            const std::string& surface = "editor") {
  DesignSessionStartRequest start;
  start.project_id = "p1";
  start.entry_surface = surface;
  start.scope_chapter_ids = {"ch1"};
  start.target_chapter_ids = {"ch1"};
  start.production_act_request = Json{{"task", task}, {"request", std::move(request)}};
  auto state = new_production_graph_state(start);
  EXPECT_TRUE(state) << state.error();
  return std::move(*state);
}

// The node's last milestone: (status wire name, detail or "").
inline std::pair<std::string, std::string> closing_milestone(const ProductionGraphState& state) {
  if (state.trace.node_milestones.empty()) return {"", ""};
  const ProductionTraceMilestone& last = state.trace.node_milestones.back();
  return {std::string(production_milestone_status_name(last.status)), last.detail.value_or("")};
}

// Installs every body once per test and gives a fresh database.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_production_node_bodies();
    test_db_ = talmosk::testing::open_test_db();
  }

  core::Result<void> run(ProductionGraphState& state, ProductionNodeId node) {
    return run_production_node_step(db(), state, node, false);
  }

  db::AppDb& db() { return **test_db_; }

  std::unique_ptr<talmosk::testing::TestDb> test_db_;
};

}  // namespace talmosk::production_graph::production_node_fixture
