/*
 * Bodies of the start, resume and abort commands for a client that keeps the consult state
 * document between calls. Each body converts its arguments, either deserializes the state or
 * builds a start input, and hands off to the engine. The result is wrapped as {"success": true,
 * "result": ...}. Errors from reading the state, the entry check or the engine are passed on as
 * error text.
 */
#include "consult_graph/commands.hpp"

#include <array>

#include "consult_graph/engine.hpp"

namespace talmosk::consult_graph {

using core::Json;

namespace {

// The nodes a client may resume at: after a provider round or a retry round,
// and the later finalize nodes.
constexpr std::array<ConsultNodeId, 5> kResumeEntries{
    ConsultNodeId::process_provider_output, ConsultNodeId::structured_output_pass,
    ConsultNodeId::await_structured_output_retry, ConsultNodeId::response_harness, ConsultNodeId::proposal_capture};

// A state that fails to deserialize is reported with the "invalid consult state: " prefix and the
// reader's message.
core::Result<ConsultGraphState> read_command_state(const Json& state) {
  auto read = deserialize_consult_graph_state(state);
  if (!read) return core::fail("invalid consult state: " + read.error());
  return read;
}

// Start and resume replies carry nativeConsultSessionEnabled; the abort reply does not.
Json session_reply(Json result, bool with_session_flag) {
  Json reply = {{"success", true}, {"result", std::move(result)}};
  if (with_session_flag) reply["nativeConsultSessionEnabled"] = true;
  return reply;
}

}  // namespace

core::Result<Json> start_consult_session_command(
    db::AppDb& db, const std::string& project_id, const std::string& project_path, const std::string& thread_id,
    const std::string& user_message, const std::optional<Json>& attachment,
    std::optional<std::vector<std::string>> context_chapter_ids, std::optional<std::string> consult_template_id,
    const std::optional<Json>& consult_turn_hints, const std::optional<Json>& operational_context,
    const std::optional<Json>& thread_history, const std::optional<Json>& settings, const std::optional<Json>& files,
    std::optional<std::string> supervisor_parent_run_id) {
  // No project type is given here, unlike the chat-turn start, which passes the one it gathered.
  consult_compile::ConsultSessionStartInput input{.project_id = project_id,
                                                  .project_path = project_path,
                                                  .project_type = std::nullopt,
                                                  .thread_id = thread_id,
                                                  .user_message = user_message,
                                                  .attachment = attachment,
                                                  .context_chapter_ids = std::move(context_chapter_ids),
                                                  .consult_template_id = std::move(consult_template_id),
                                                  .consult_turn_hints = consult_turn_hints,
                                                  .operational_context = operational_context,
                                                  .thread_history = thread_history,
                                                  .settings = settings,
                                                  .files = files,
                                                  .supervisor_parent_run_id = std::move(supervisor_parent_run_id)};
  // The engine's error text is returned unchanged; no reply with `success` false is built here.
  auto result = start_consult_session(db, std::move(input));
  if (!result) return core::fail(result.error());
  return session_reply(std::move(*result), true);
}

core::Result<Json> resume_consult_session_command(db::AppDb&, const Json& state, const std::string& entry_node,
                                                  const std::optional<Json>& provider_output) {
  auto read = read_command_state(state);
  if (!read) return core::fail(read.error());
  // The name must parse to a node and be one of the five resume entries; an unparsable name and a
  // node outside the list, such as compile_turn, give the same error.
  const auto entry = consult_node_from_name(entry_node);
  if (!entry || std::find(kResumeEntries.begin(), kResumeEntries.end(), *entry) == kResumeEntries.end()) {
    return core::fail("unknown consult resume entry node: " + entry_node);
  }
  // A given provider output becomes last_provider_output before the walk, and the walk starts at
  // the chosen entry.
  auto result = resume_consult_session(std::move(*read), *entry, provider_output);
  if (!result) return core::fail(result.error());
  return session_reply(std::move(*result), true);
}

core::Result<Json> abort_consult_session_command(const Json& state) {
  auto read = read_command_state(state);
  if (!read) return core::fail(read.error());
  // No node runs on abort: the result is built directly from this state. `ok` stays true because
  // only a failed status makes it false, and the branch is left as it was.
  read->abort_requested = true;
  read->status = ConsultStatus::cancelled;
  auto result = build_consult_session_result(*read);
  if (!result) return core::fail(result.error());
  return session_reply(std::move(*result), false);
}

}  // namespace talmosk::consult_graph
