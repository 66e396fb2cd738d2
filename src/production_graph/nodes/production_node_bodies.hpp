// Installs the bodies of the production nodes (and the finalizers they come
// with) into the node dispatch table, so every node is reachable by its wire
// name, from the run loop and from the worker's host requests alike.
//
// Call once at start-up (or in a test) before any production run; not while
// a run is going on.
#pragma once

namespace talmosk::production_graph {

void install_production_node_bodies();

}  // namespace talmosk::production_graph
