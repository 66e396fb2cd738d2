// The worker's way into the production graph: host_db_production_graph_node
// runs one node on a state document the worker sends, stores the changed
// document as the design session's state and answers it.
//
// `register_production_graph_host_methods` installs the runner with the
// host-method dispatcher once at start-up. The runner works on the request's
// own database connection and keeps nothing between calls.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::production_graph {

// Payload {state, nodeId, context...}; the whole payload is the node input.
// Answers {"ok": true, "state": <document>} or the error texts
// "host_db_production_graph_node: state is not production graph state",
// "host_db_production_graph_node node parse failed: <reason>",
// "host_db_production_graph_node serialize failed: <reason>", or the node's own.
core::Result<core::Json> run_production_graph_node_for_worker(db::AppDb& db, const core::Json& payload);

void register_production_graph_host_methods();

}  // namespace talmosk::production_graph
