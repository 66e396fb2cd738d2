#include "production_graph/nodes/production_node_bodies.hpp"

#include "production_graph/nodes/act_nodes.hpp"

namespace talmosk::production_graph {

void install_production_node_bodies() {
  install_act_node_bodies();
}

}  // namespace talmosk::production_graph
