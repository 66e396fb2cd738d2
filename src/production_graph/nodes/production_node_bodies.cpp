#include "production_graph/nodes/production_node_bodies.hpp"

#include "production_graph/nodes/bible_nodes.hpp"
#include "production_graph/nodes/compile_nodes.hpp"
#include "production_graph/nodes/goal_nodes.hpp"
#include "production_graph/nodes/proposal_node.hpp"
#include "production_graph/nodes/review_nodes.hpp"
#include "production_graph/nodes/segment_nodes.hpp"

namespace talmosk::production_graph {

void install_production_node_bodies() {
  install_goal_node_bodies();
  install_compile_node_bodies();
  install_bible_node_bodies();
  install_review_node_bodies();
  install_segment_node_bodies();
  install_proposal_node_body();
}

}  // namespace talmosk::production_graph
