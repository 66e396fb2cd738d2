// The chat-act graph's nodes: `ChatActNodeId`, the constant contract table
// the graph engine walks (`kChatActNodeTable`, one `core::GraphNodeContract`
// per node in id order), the run order and the wire names. All generated
// from data/chat_act_nodes.def, the one place the eleven nodes are listed.
// Constant data; safe anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/graph_engine.hpp"

namespace talmosk::chat_act {

enum class ChatActNodeId : std::uint8_t {
#define CHAT_ACT_NODE(id, snake, awaits, kind, next) snake = id,
#include "chat_act/data/chat_act_nodes.def"
#undef CHAT_ACT_NODE
};

// Execution kinds of the rows (the `kind` column). No chat-act node is
// worker-owned; the code stays reserved so the numbering matches the other
// graphs' contract rows.
enum class ChatActNodeKind : std::uint8_t {
  native = 0,
  worker_owned = 1,
  await_provider = 2,
  interrupt = 3,
  terminal = 4
};

inline constexpr std::size_t kChatActNodeCount = 0
#define CHAT_ACT_NODE(id, snake, awaits, kind, next) +1
#include "chat_act/data/chat_act_nodes.def"
#undef CHAT_ACT_NODE
    ;

inline constexpr std::array<core::GraphNodeContract, kChatActNodeCount> kChatActNodeTable{{
#define CHAT_ACT_NODE(id, snake, awaits, kind, next) \
  {awaits, static_cast<std::uint8_t>(ChatActNodeKind::kind), id, next},
#include "chat_act/data/chat_act_nodes.def"
#undef CHAT_ACT_NODE
}};

// The order a run walks: every node id in id order.
inline constexpr std::array<std::uint8_t, kChatActNodeCount> kChatActNodeOrder{{
#define CHAT_ACT_NODE(id, snake, awaits, kind, next) id,
#include "chat_act/data/chat_act_nodes.def"
#undef CHAT_ACT_NODE
}};

// The snake_case names in id order: the wire names of `ChatActNodeId`.
inline constexpr std::array<std::string_view, kChatActNodeCount> kChatActNodeNames{{
#define CHAT_ACT_NODE(id, snake, awaits, kind, next) #snake,
#include "chat_act/data/chat_act_nodes.def"
#undef CHAT_ACT_NODE
}};

inline constexpr std::uint8_t node_code(ChatActNodeId node) { return static_cast<std::uint8_t>(node); }

// "resolve_goal", ...
std::string_view chat_act_node_name(ChatActNodeId node);
// The node a snake_case name gives, exactly (case-sensitive).
std::optional<ChatActNodeId> chat_act_node_from_name(std::string_view name);

}  // namespace talmosk::chat_act
