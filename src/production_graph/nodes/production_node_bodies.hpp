// The production node bodies of the production graph, installed into the
// node dispatcher's table at start-up (before any run).
#pragma once

namespace talmosk::production_graph {

// Installs every built node body. Call once at start-up, not during a run.
void install_production_node_bodies();

}  // namespace talmosk::production_graph
