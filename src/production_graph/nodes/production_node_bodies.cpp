/*
 * Installs every production node body into the node dispatcher at start-up, in a fixed order. It
 * also gives the issue-retrieval planner a function that turns the retrieval nodes' planned calls
 * for the harness issues into JSON steps.
 */
#include "production_graph/nodes/production_node_bodies.hpp"

#include <vector>

#include "production_graph/nodes/act_nodes.hpp"
#include "production_graph/nodes/bible_nodes.hpp"
#include "production_graph/nodes/compile_nodes.hpp"
#include "production_graph/nodes/goal_nodes.hpp"
#include "production_graph/nodes/gold_exemplar_node.hpp"
#include "production_graph/nodes/proposal_node.hpp"
#include "production_graph/nodes/retrieve_context_node.hpp"
#include "production_graph/nodes/review_nodes.hpp"
#include "production_graph/nodes/segment_nodes.hpp"

namespace talmosk::production_graph {

namespace {

// build_feedback plans its retrieval with the retrieval nodes' own planner.
std::vector<core::Json> plan_feedback_retrieval(const ProductionGraphState& state) {
  std::vector<core::Json> steps;
  // One JSON step per planned call, in the planner's order.
  for (const ProductionRetrievalCall& call : plan_retrieval_from_harness_issues(state)) {
    steps.push_back(retrieval_call_to_json(call));
  }
  return steps;
}

}  // namespace

void install_production_node_bodies() {
  install_retrieval_node_bodies();
  install_gold_exemplar_node_body();
  // The planner is set after the retrieval and gold-exemplar bodies and before the remaining node
  // bodies.
  set_issue_retrieval_planner(plan_feedback_retrieval);
  install_goal_node_bodies();
  install_compile_node_bodies();
  install_bible_node_bodies();
  install_review_node_bodies();
  install_segment_node_bodies();
  install_proposal_node_body();
  install_act_node_bodies();
}

}  // namespace talmosk::production_graph
