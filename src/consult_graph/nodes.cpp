/*
 * Builds the camel-name, phase and label tables from the same node list that nodes.hpp expands.
 * Each lookup indexes a table by the node's numeric code. That indexing is only valid because a
 * compile-time check requires every row of kConsultNodeTable to carry its own position as its id.
 * A reordered or gapped node list therefore fails the build instead of returning another node's
 * strings.
 */
#include "consult_graph/nodes.hpp"

namespace talmosk::consult_graph {

namespace {

constexpr std::array<std::string_view, kConsultNodeCount> kConsultCamelNames{{
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) #camel,
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
}};

constexpr std::array<std::string_view, kConsultNodeCount> kConsultPhases{{
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) phase,
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
}};

constexpr std::array<std::string_view, kConsultNodeCount> kConsultLabels{{
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) label,
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
}};

// Every row's id is its position, so the table can be indexed by node.
constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < kConsultNodeCount; ++i) {
    if (kConsultNodeTable[i].node != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "consult node rows must be listed in id order");

}  // namespace

std::string_view consult_node_name(ConsultNodeId node) { return kConsultNodeNames[node_code(node)]; }
std::string_view consult_node_camel_name(ConsultNodeId node) { return kConsultCamelNames[node_code(node)]; }
std::string_view consult_node_phase(ConsultNodeId node) { return kConsultPhases[node_code(node)]; }
std::string_view consult_node_label(ConsultNodeId node) { return kConsultLabels[node_code(node)]; }

// Linear scan of the snake_case names. The matching position is cast back to the id, which the
// id-order check makes the same node. A name with different case or spelling gives nullopt.
std::optional<ConsultNodeId> consult_node_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kConsultNodeCount; ++i) {
    if (kConsultNodeNames[i] == name) return static_cast<ConsultNodeId>(i);
  }
  return std::nullopt;
}

}  // namespace talmosk::consult_graph
