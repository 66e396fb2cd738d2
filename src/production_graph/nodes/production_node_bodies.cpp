#include "production_graph/nodes/production_node_bodies.hpp"

#include "production_graph/nodes/retrieve_context_node.hpp"

namespace talmosk::production_graph {

void install_production_node_bodies() {
  install_retrieval_node_bodies();
}

}  // namespace talmosk::production_graph
