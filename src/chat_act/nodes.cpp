#include "chat_act/nodes.hpp"

#include <algorithm>

#include "core/graph_records.hpp"

namespace talmosk::chat_act {

namespace {

constexpr bool rows_in_id_order() {
  for (std::size_t i = 0; i < kChatActNodeCount; ++i) {
    if (kChatActNodeTable[i].node != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "chat-act node rows must be listed in id order");
// The node table and the record vocabulary name the same nodes in the same order.
static_assert(std::ranges::equal(kChatActNodeNames, core::graph_enumeration_names("ChatActNodeId")));

}  // namespace

std::string_view chat_act_node_name(ChatActNodeId node) { return kChatActNodeNames[node_code(node)]; }

std::optional<ChatActNodeId> chat_act_node_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kChatActNodeCount; ++i) {
    if (kChatActNodeNames[i] == name) return static_cast<ChatActNodeId>(i);
  }
  return std::nullopt;
}

}  // namespace talmosk::chat_act
