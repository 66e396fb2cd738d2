// The consult graph's nodes: `ConsultNodeId`, the constant node table the
// graph engine walks (`kConsultNodeTable`, one `core::GraphNodeContract` per
// node in id order), the node order, the name conversions and each node's
// progress phase and label. All generated from data/consult_nodes.def, the
// one place the fourteen nodes are listed. Constant data; safe anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/graph_engine.hpp"

namespace talmosk::consult_graph {

enum class ConsultNodeId : std::uint8_t {
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) snake = id,
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
};

// Execution kinds of the consult graph's rows (the `kind` column).
enum class ConsultNodeKind : std::uint8_t { native = 0, worker_service = 1, await_provider = 2, terminal = 3 };

inline constexpr std::size_t kConsultNodeCount = 0
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) +1
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
    ;

inline constexpr std::array<core::GraphNodeContract, kConsultNodeCount> kConsultNodeTable{{
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) \
  {awaits, static_cast<std::uint8_t>(ConsultNodeKind::kind), id, next},
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
}};

// The order a consult run walks: every node id in id order.
inline constexpr std::array<std::uint8_t, kConsultNodeCount> kConsultNodeOrder{{
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) id,
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
}};

// The snake_case names, in id order: the wire names of `ConsultNodeId`.
inline constexpr std::array<std::string_view, kConsultNodeCount> kConsultNodeNames{{
#define CONSULT_NODE(id, snake, camel, awaits, kind, next, phase, label) #snake,
#include "consult_graph/data/consult_nodes.def"
#undef CONSULT_NODE
}};

// "resolve_goal", ...
std::string_view consult_node_name(ConsultNodeId node);
// "ResolveGoal", ...
std::string_view consult_node_camel_name(ConsultNodeId node);
// The phase a node's progress reports carry ("graph_node", "harness_review", ...).
std::string_view consult_node_phase(ConsultNodeId node);
// The label a summary shows for the node ("Understanding request", ...).
std::string_view consult_node_label(ConsultNodeId node);
// The node a snake_case name gives, exactly (case-sensitive).
std::optional<ConsultNodeId> consult_node_from_name(std::string_view name);

inline constexpr std::uint8_t node_code(ConsultNodeId node) { return static_cast<std::uint8_t>(node); }

}  // namespace talmosk::consult_graph
