#include "production_graph/nodes/production_node_bodies.hpp"

#include "production_graph/nodes/gold_exemplar_node.hpp"

namespace talmosk::production_graph {

void install_production_node_bodies() {
  install_gold_exemplar_node_body();
}

}  // namespace talmosk::production_graph
