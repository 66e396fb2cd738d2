// Installs the bodies of the production nodes built so far into the node
// dispatch table (production_nodes.hpp). Called once at start-up, before any
// production run; a node left out keeps answering "<body> is not available
// yet.".
#pragma once

namespace talmosk::production_graph {

void install_production_node_bodies();

}  // namespace talmosk::production_graph
