// Installs every production node body into the node dispatch table, so each
// node is reachable by wire name through the run loop and the host bridge.
// Call once at start-up (or in a test) before a run starts.
#pragma once

namespace talmosk::production_graph {

void install_production_node_bodies();

}  // namespace talmosk::production_graph
