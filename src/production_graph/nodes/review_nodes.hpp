// The nodes that judge a produced chapter and open the next pass:
// harness_review (the quality state from the recorded output checks, or the
// checks run again), route_after_harness (reports the routing verdict the
// edge table takes) and build_feedback (feedback lines, the issue retrieval
// plan and the edit scope of a repropose pass).
#pragma once

#include <functional>
#include <vector>

#include "core/json.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// The retrieval steps ({tool, args} objects) the harness issue codes of a
// state call for. The retrieval nodes own the plan; build_feedback asks it
// through this seam, installed with the retrieval bodies.
using IssueRetrievalPlanner = std::function<std::vector<core::Json>(const ProductionGraphState&)>;

// Installs the planner; an empty function removes it, and build_feedback then
// fails with "plan_retrieval_from_harness_issues is not available yet.".
void set_issue_retrieval_planner(IssueRetrievalPlanner planner);

// The verdict of route_after_harness: "continue", "repropose" or "fail".
std::string_view route_after_harness_decision(const ProductionGraphState& state);

// The edit scope of a repropose pass and its source ("anchor" or "harness"),
// or none.
struct ProductionEditScope {
  core::Json scope;
  std::string source;
};
std::optional<ProductionEditScope> derive_production_edit_scope(const ProductionGraphState& state);

// Installs harness_review, route_after_harness and build_feedback.
void install_review_node_bodies();

}  // namespace talmosk::production_graph
