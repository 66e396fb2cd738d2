#include "production_graph/orchestrator/production_host_bridge.hpp"

#include <string>

#include "db/design_sessions.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "runtime/host_methods.hpp"

namespace talmosk::production_graph {

core::Result<core::Json> run_production_graph_node_for_worker(db::AppDb& db, const core::Json& payload) {
  const core::Json state_document = core::copy_key(payload, "state");
  auto state = parse_production_graph_state(state_document);
  if (!state) return core::fail("host_db_production_graph_node: state is not production graph state");
  ProductionNodeId node{};
  if (auto read = read_member(node, core::copy_key(payload, "nodeId")); !read) {
    return core::fail("host_db_production_graph_node node parse failed: " + read.error());
  }
  if (auto ran = run_production_graph_node(db, *state, node, payload); !ran) return core::fail(ran.error());
  auto document = convert_production_graph_state_to_json(std::move(*state));
  if (!document) return core::fail("host_db_production_graph_node serialize failed: " + document.error());
  if (auto stored = db::upsert_design_session_row(db, *document); !stored) return core::fail(stored.error());
  return core::Json{{"ok", true}, {"state", std::move(*document)}};
}

void register_production_graph_host_methods() {
  runtime::register_host_methods({runtime::host_methods::kHostDbProductionGraphNode}, [](db::AppDb& db, std::string_view, const core::Json& payload) { return run_production_graph_node_for_worker(db, payload); });
}

}  // namespace talmosk::production_graph
