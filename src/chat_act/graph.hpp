// The chat-act graph: a chapter revision asked for in the chat, run as a
// resumable state machine over a `ChatActGraphState`. Eleven nodes in a fixed
// order (data/chat_act_nodes.def) walked by core::walk_graph; what each node
// does is a table keyed by node. No node calls a provider: a caller that
// holds the state asks the model itself, places the output under the worker
// payload's `lastProviderOutput` and resumes at process_chat_act_output.
//
// A run works on the state it is handed and owns it for the whole run; nodes
// run one after another on the calling thread, and the database handle is
// only lent to the steps. A failed node leaves the state as it was before
// that node; the run then ends with the node's error text.
//
// Session result: {"ok", "state", "needsChatActFinalize", "interrupted"}.
#pragma once

#include <optional>
#include <string_view>

#include "chat_act/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat_act {

// One node, by its row's execution kind and, for native rows, its own body.
core::Result<void> run_chat_act_node(ChatActGraphState& state, ChatActNodeId node, db::AppDb& db);

// The run loop of a resume from `entry`: the pending provider request is
// cleared, then node after node until a terminal status, an abort request,
// interrupt_compare, complete or an await node with a request pending. A
// state already completed, failed or cancelled runs nothing: only
// `current_node` becomes the entry.
core::Result<void> run_chat_act_graph(ChatActGraphState& state, ChatActNodeId entry, db::AppDb& db);

// The pending provider request a worker payload implies: the `messages` of
// its `chatActProviderCompile` (else `chat_act_provider_compile`) entry.
std::optional<ChatActProviderDefer> chat_act_provider_defer_from_payload(const std::optional<core::Json>& payload);

// Errors: "chat-act state serialize failed: <writer's message>".
core::Result<core::Json> build_chat_act_session_result(const ChatActGraphState& state);

// The five nodes a resume may enter at, matched byte for byte; any other
// text is "unknown chat-act resume entry node: <text>".
core::Result<ChatActNodeId> chat_act_resume_entry(std::string_view text);

}  // namespace talmosk::chat_act
