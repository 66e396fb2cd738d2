/*
 * Maps each node of the chat-act graph to a body and drives the nodes through core::walk_graph
 * with three hooks. The before hook records the node and skips the work once the status is
 * terminal, the run hook applies the body, and the route hook stops or follows the row's
 * default_next. Each body takes the state by const reference and returns a new one, and
 * run_chat_act_node replaces the state only on success. The pending provider request links one run
 * to the next: the await body sets it to stop the walk, and each resume clears it before walking.
 */
#include "chat_act/graph.hpp"

#include <array>
#include <string>
#include <vector>

#include "chat_act/native_services.hpp"
#include "core/graph_engine.hpp"

namespace talmosk::chat_act {

using core::Json;

namespace {

// The body of a native node: the new state, or the node's error.
using NodeBody = core::Result<ChatActGraphState> (*)(const ChatActGraphState&, db::AppDb&);

// Used for the rows with no work of their own here; the walk still visits them and routes on from
// their row.
core::Result<ChatActGraphState> unchanged(const ChatActGraphState& state, db::AppDb&) { return state; }

core::Result<ChatActGraphState> compile_design_body(const ChatActGraphState& state, db::AppDb& db) {
  return run_chat_act_compile_design_step(db, state);
}

// Hands a copy of `lastProviderOutput` to the output step and takes the
// pending request from the result; without an output only the pending
// request is cleared.
core::Result<ChatActGraphState> process_output_body(const ChatActGraphState& state, db::AppDb& db) {
  const Json* output = state.worker_payload ? core::find_key(*state.worker_payload, "lastProviderOutput") : nullptr;
  // With no model output no finalize runs; apart from the cleared request the state goes on
  // unchanged.
  if (output == nullptr) {
    ChatActGraphState next = state;
    next.pending_chat_act_provider.reset();
    return next;
  }
  const Json provider_output = *output;
  auto next = run_chat_act_output_step(db, state, provider_output);
  if (!next) return next;
  // The request is read from the payload the step returned, so a reprompt's new compile becomes
  // the request the caller must answer next.
  next->pending_chat_act_provider = chat_act_provider_defer_from_payload(next->worker_payload);
  return next;
}

core::Result<ChatActGraphState> harness_review_body(const ChatActGraphState& state, db::AppDb&) {
  return run_chat_act_harness_review_step(state);
}

// The await node's body: the provider compile step, which must leave a
// pending request behind.
core::Result<ChatActGraphState> await_provider_body(const ChatActGraphState& state, db::AppDb&) {
  // A request already pending means the compile has run and its answer is still awaited, so the
  // compile is not run again.
  if (state.pending_chat_act_provider) return state;
  auto next = run_chat_act_provider_compile_step(state);
  if (!next) return next;
  auto defer = chat_act_provider_defer_from_payload(next->worker_payload);
  // Without an entry the route would not stop here, so a compile that yields no request is
  // reported as an error instead.
  if (!defer) return core::fail("chat-act provider compile did not return defer payload");
  next->pending_chat_act_provider = std::move(defer);
  return next;
}

core::Result<ChatActGraphState> interrupt_body(const ChatActGraphState& state, db::AppDb&) {
  ChatActGraphState next = state;
  next.status = ChatActStatus::interrupted;
  return next;
}

core::Result<ChatActGraphState> terminal_body(const ChatActGraphState& state, db::AppDb&) {
  ChatActGraphState next = state;
  next.status = ChatActStatus::completed;
  return next;
}

// What each native node does, by node id; the other rows act by their kind.
constexpr std::array<NodeBody, kChatActNodeCount> kNativeBodies{{
    unchanged,            // resolve_goal
    unchanged,            // plan_scope
    compile_design_body,  // compile_design
    unchanged,            // await_chat_act_provider (await kind)
    process_output_body,  // process_chat_act_output
    harness_review_body,  // harness_review
    unchanged,            // route_after_harness
    unchanged,            // persist_proposal
    unchanged,            // write_trace_milestone
    unchanged,            // interrupt_compare (interrupt kind)
    unchanged,            // complete (terminal kind)
}};

// The row's kind wins over the table: await, interrupt and terminal rows get their kind's body
// whatever kNativeBodies holds, so their `unchanged` entries are never called. Native and
// worker_owned rows use the table entry at the node's code.
NodeBody body_of(ChatActNodeId node) {
  switch (static_cast<ChatActNodeKind>(kChatActNodeTable[node_code(node)].kind)) {
    case ChatActNodeKind::await_provider:
      return await_provider_body;
    case ChatActNodeKind::interrupt:
      return interrupt_body;
    case ChatActNodeKind::terminal:
      return terminal_body;
    case ChatActNodeKind::native:
    case ChatActNodeKind::worker_owned:
      break;
  }
  return kNativeBodies[node_code(node)];
}

// All five come after await_chat_act_provider in the fixed order, so a resume can never rerun goal
// resolution, scope planning or the compiles.
constexpr std::array<ChatActNodeId, 5> kResumeEntries{{
    ChatActNodeId::process_chat_act_output,
    ChatActNodeId::harness_review,
    ChatActNodeId::route_after_harness,
    ChatActNodeId::persist_proposal,
    ChatActNodeId::interrupt_compare,
}};

}  // namespace

core::Result<void> run_chat_act_node(ChatActGraphState& state, ChatActNodeId node, db::AppDb& db) {
  auto next = body_of(node)(state, db);
  if (!next) return core::fail(next.error());
  state = std::move(*next);
  return {};
}

core::Result<void> run_chat_act_graph(ChatActGraphState& state, ChatActNodeId entry, db::AppDb& db) {
  // Cleared first so a request left from the previous run cannot stop this walk at the await node;
  // a request present when the walk ends was made during this walk.
  state.pending_chat_act_provider.reset();
  std::vector<core::PlanStep> plan = core::plan_from_order(kChatActNodeOrder);
  // The plan is the whole fixed order; starting at the entry's step simply leaves the earlier
  // steps out.
  const std::size_t start = core::find_plan_step(plan, node_code(entry));
  const core::GraphHooks hooks{
      .before = [&](const core::PlanStep& step) -> core::Result<bool> {
        // current_node is recorded before the terminal check, and returning false ends the walk
        // without running that node.
        state.current_node = static_cast<ChatActNodeId>(step.node);
        return !is_terminal(state.status);
      },
      .run =
          [&](const core::PlanStep& step) {
            return run_chat_act_node(state, static_cast<ChatActNodeId>(step.node), db);
          },
      .route = [&](const core::PlanStep& step, std::span<const core::PlanStep>) -> core::Result<core::GraphRoute> {
        // Abort is checked after each node has run, so that node's result is kept before the
        // status becomes cancelled.
        if (state.abort_requested) {
          state.status = ChatActStatus::cancelled;
          return core::GraphRoute::stop();
        }
        // A body that set failed, or any other terminal status, stops the walk here.
        if (is_terminal(state.status)) return core::GraphRoute::stop();
        const auto node = static_cast<ChatActNodeId>(step.node);
        const auto kind = static_cast<ChatActNodeKind>(kChatActNodeTable[step.node].kind);
        if (kind == ChatActNodeKind::terminal) {
          state.status = ChatActStatus::completed;
          return core::GraphRoute::stop();
        }
        // interrupt_compare's body has already set interrupted, which the session result reports
        // under "interrupted".
        if (kind == ChatActNodeKind::interrupt) return core::GraphRoute::stop();
        // Stopping here hands control to the caller, which asks the model and resumes at
        // process_chat_act_output with the output in the payload.
        if (node == ChatActNodeId::await_chat_act_provider && state.pending_chat_act_provider) {
          return core::GraphRoute::stop();
        }
        return core::GraphRoute::go_to(kChatActNodeTable[step.node].default_next);
      },
  };
  return core::walk_graph(plan, start, hooks);
}

std::optional<ChatActProviderDefer> chat_act_provider_defer_from_payload(const std::optional<Json>& payload) {
  if (!payload || !payload->is_object()) return std::nullopt;
  const Json* entry = core::find_key(*payload, "chatActProviderCompile");
  // The camelCase key wins when both are present.
  if (entry == nullptr) entry = core::find_key(*payload, "chat_act_provider_compile");
  if (entry == nullptr) return std::nullopt;
  ChatActProviderDefer defer;
  // Missing or null messages leave provider_round_messages at its default, but the defer is still
  // returned, so the request still counts as pending.
  if (const Json* messages = core::find_key(*entry, "messages"); messages != nullptr && !messages->is_null()) {
    defer.provider_round_messages = *messages;
  }
  return defer;
}

core::Result<Json> build_chat_act_session_result(const ChatActGraphState& state) {
  auto written = serialize_chat_act_graph_state(state);
  if (!written) return core::fail("chat-act state serialize failed: " + written.error());
  // Only failed gives ok false; a cancelled, interrupted or still running session reports ok true.
  return Json{{"ok", state.status != ChatActStatus::failed},
              {"state", std::move(*written)},
              {"needsChatActFinalize", state.pending_chat_act_provider.has_value()},
              {"interrupted", state.status == ChatActStatus::interrupted}};
}

core::Result<ChatActNodeId> chat_act_resume_entry(std::string_view text) {
  for (ChatActNodeId node : kResumeEntries) {
    if (chat_act_node_name(node) == text) return node;
  }
  return core::fail("unknown chat-act resume entry node: " + std::string(text));
}

}  // namespace talmosk::chat_act
