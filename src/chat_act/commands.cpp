/*
 * Turns the caller's state document into a graph state, then either runs it or cancels it, and
 * wraps the session result in the command reply. Resume and abort both go through read_state, so a
 * malformed document fails before any node runs. A resume walks the graph from the named entry and
 * serializes whatever state the walk left. Abort only marks the state and runs no node. The
 * retired start touches neither the database nor any of its arguments beyond the request's flag.
 */
#include "chat_act/commands.hpp"

#include "chat_act/graph.hpp"
#include "chat_act/state.hpp"

namespace talmosk::chat_act {

using core::Json;

namespace {

// Prefixes the reader's error so the reply names the bad document; a good read is passed through
// as it came.
core::Result<ChatActGraphState> read_state(const Json& state) {
  auto read = deserialize_chat_act_graph_state(state);
  if (!read) return core::fail("invalid chat-act state: " + read.error());
  return read;
}

}  // namespace

core::Result<Json> start_chat_act_session_command(db::AppDb&, const std::string&, const std::string&,
                                                  const std::string&, const std::optional<std::vector<std::string>>&,
                                                  const std::optional<Json>& chat_act_request,
                                                  const std::optional<std::vector<std::string>>&,
                                                  const std::optional<std::string>&, std::optional<std::uint32_t>,
                                                  const std::optional<std::string>&) {
  // The comparison with true means a missing or non-boolean `useChatRevise` falls through to the
  // general retirement message.
  if (chat_act_request && core::bool_at(*chat_act_request, "useChatRevise") == true) {
    return core::fail(
        "chat_act context revise is retired. Use start_design_session with productionActRequest "
        "(runChapterProduction).");
  }
  return core::fail("start_chat_act_session_command is retired; context /revise uses production_graph only.");
}

core::Result<Json> resume_chat_act_session_command(db::AppDb& db, const Json& state, const std::string& entry_node,
                                                   const std::optional<Json>&) {
  auto read = read_state(state);
  if (!read) return core::fail(read.error());
  auto entry = chat_act_resume_entry(entry_node);
  if (!entry) return core::fail(entry.error());
  // The walk changes *read in place; on a node error that partly run state is dropped, and only
  // the error text goes back.
  if (auto done = run_chat_act_graph(*read, *entry, db); !done) return core::fail(done.error());
  auto result = build_chat_act_session_result(*read);
  if (!result) return core::fail(result.error());
  return Json{{"success", true}, {"result", std::move(*result)}, {"nativeChatActSessionEnabled", true}};
}

core::Result<Json> abort_chat_act_session_command(const Json& state) {
  auto read = read_state(state);
  if (!read) return core::fail(read.error());
  // Both are set: cancelled is a terminal status, so a later resume of this state runs no node,
  // and abort_requested also stops a walk at its first route.
  read->abort_requested = true;
  read->status = ChatActStatus::cancelled;
  // The pending request is not cleared, so needsChatActFinalize in the reply stays true when one
  // was pending.
  auto result = build_chat_act_session_result(*read);
  if (!result) return core::fail(result.error());
  return Json{{"success", true}, {"result", std::move(*result)}};
}

}  // namespace talmosk::chat_act
