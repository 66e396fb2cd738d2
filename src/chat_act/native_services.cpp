/*
 * Links the chat-act graph state to the design-goal nodes. Each step takes the design-goal
 * document out of the worker payload, or builds it from the start input when none is stored, then
 * runs one node on it. It writes the node's result back under designGoalState in a copy of the
 * payload. Keys a step does not set, lastProviderOutput among them, carry over unchanged. A
 * document whose status is "failed", or a finished finalize whose act is not ok, marks the graph
 * state failed, which the graph's route treats as terminal.
 */
#include "chat_act/native_services.hpp"

#include <string>
#include <vector>

#include "chat_act/chapter_revise_finalize.hpp"
#include "chat_act/document_values.hpp"
#include "design_sessions/design_goal_nodes.hpp"

namespace talmosk::chat_act {

using core::Json;

namespace {

// A state whose payload the steps can store into: absent, null or an object.
core::Result<void> require_storable_payload(const ChatActGraphState& state) {
  // Absent and null pass because payload_copy starts a fresh object for them; an array or scalar
  // payload would be replaced wholesale, so it is refused.
  if (!state.worker_payload || state.worker_payload->is_null() || state.worker_payload->is_object()) return {};
  return core::fail("chat-act worker_payload must be a JSON object or null, not " +
                    std::string(core::json_kind_name(*state.worker_payload)) + ".");
}

// The design-goal document a storing step works on, once the state's
// payload is known to take the step's keys.
core::Result<Json> step_document(const ChatActGraphState& state) {
  if (auto storable = require_storable_payload(state); !storable) return core::fail(storable.error());
  return build_chat_act_design_goal_state(state);
}

Json payload_copy(const ChatActGraphState& state) {
  // Every key already in an object payload is kept; anything else starts from an empty object.
  if (state.worker_payload && state.worker_payload->is_object()) return *state.worker_payload;
  return Json::object();
}

bool document_failed(const Json& document) {
  const Json* status = core::find_key(document, "status");
  // Only the exact string "failed" counts; a missing or differently typed status does not.
  return status != nullptr && *status == Json("failed");
}

// The request's `contextChapterIds` strings, else the start input's targets.
std::vector<std::string> scope_chapter_ids(const ChatActSessionStartInput& input) {
  std::vector<std::string> ids;
  if (input.chat_act_request) {
    ids = string_elements(core::find_key(*input.chat_act_request, "contextChapterIds"));
  }
  // The request's list is used when it has at least one string; an empty list, or one with no
  // strings, counts as none and falls back to the targets.
  if (ids.empty() && input.target_chapter_ids) ids = *input.target_chapter_ids;
  return ids;
}

// Takes the earlier provider compile out of the document: `chatActProviderCompile`,
// else `pendingChatActProvider`.
std::optional<Json> take_prior_compile(Json& document) {
  // Only the first key found is removed; if both are present, pendingChatActProvider stays in the
  // document.
  if (!document.is_object()) return std::nullopt;
  for (const char* key : {"chatActProviderCompile", "pendingChatActProvider"}) {
    const auto found = document.find(key);
    if (found == document.end()) continue;
    Json prior = std::move(*found);
    document.erase(found);
    return prior;
  }
  return std::nullopt;
}

}  // namespace

core::Result<Json> build_chat_act_design_goal_state(const ChatActGraphState& state) {
  if (state.worker_payload) {
    const Json* stored = core::find_key(*state.worker_payload, "designGoalState");
    // A stored document is used instead of session_input, so once a step has stored one, the start
    // input is no longer read; a stored null counts as absent and the document is rebuilt.
    if (stored != nullptr && !stored->is_null()) return *stored;
  }
  if (!state.session_input) return core::fail("chat_act_graph: session_input is required");
  const ChatActSessionStartInput& input = *state.session_input;
  const std::vector<std::string> scope = scope_chapter_ids(input);
  // Example: no contextChapterIds and no targets gives this error. contextChapterIds ["c2"] with
  // targets ["c1"] gives scope ["c2"] and targets ["c1"]. With no targets, both are ["c2"].
  if (scope.empty()) return core::fail("chat_act_graph: scopeChapterIds are required");
  const std::vector<std::string> targets =
      input.target_chapter_ids && !input.target_chapter_ids->empty() ? *input.target_chapter_ids : scope;
  // sessionId also serves as the trace's runId; status starts as "running" and
  // deferChatActProvider is always true.
  Json document = {
      {"sessionId", state.session_id},
      {"threadId", input.thread_id},
      {"projectId", input.project_id},
      {"entrySurface", "assistant"},
      {"goal", {{"scopeChapterIds", scope}, {"anchorIds", input.anchor_ids.value_or(std::vector<std::string>{})}}},
      {"draft",
       {{"baselineProposalId", core::text_or_null(input.baseline_proposal_id)}, {"targetChapterIds", targets}}},
      {"maxAutoRepropose", input.max_auto_repropose ? Json(*input.max_auto_repropose) : Json(nullptr)},
      {"deferChatActProvider", true},
      {"status", "running"},
      {"qualitySignals", Json::array()},
      {"gswPickedIds", Json::array()},
      {"trace", {{"runId", state.session_id}, {"nodeMilestones", Json::array()}}},
  };
  if (input.chat_act_request) set_chat_act_request(document, *input.chat_act_request);
  return document;
}

ChatActGraphState apply_design_goal_result(const ChatActGraphState& state, Json document) {
  ChatActGraphState next = state;
  Json payload = payload_copy(state);
  const bool failed = document_failed(document);
  // The failed check reads the document before it is moved into the payload.
  payload["designGoalState"] = std::move(document);
  next.worker_payload = std::move(payload);
  // A document that is not failed leaves the status as it was; this only ever sets failed and
  // never clears it.
  if (failed) next.status = ChatActStatus::failed;
  return next;
}

core::Result<ChatActGraphState> run_chat_act_compile_design_step(db::AppDb& db, const ChatActGraphState& state) {
  auto document = step_document(state);
  if (!document) return core::fail(document.error());
  auto compiled = design_sessions::run_design_goal_compile_design_node(db, std::move(*document));
  if (!compiled) return core::fail(compiled.error());
  return apply_design_goal_result(state, std::move(*compiled));
}

core::Result<ChatActGraphState> run_chat_act_provider_compile_step(const ChatActGraphState& state) {
  auto document = step_document(state);
  if (!document) return core::fail(document.error());
  auto result = design_sessions::run_design_goal_chat_act_provider_compile_node(std::move(*document));
  if (!result) return core::fail(result.error());
  std::optional<Json> entry;
  // The camelCase entry is preferred. Either way it lands under the payload's top-level
  // chatActProviderCompile, where chat_act_provider_defer_from_payload looks for it; the stored
  // document keeps whatever the node returned.
  if (const Json* compile = core::find_key(*result, "chatActProviderCompile")) {
    entry = *compile;
  } else if (const Json* pending = core::find_key(*result, "pendingChatActProvider")) {
    entry = *pending;
  }
  ChatActGraphState next = state;
  Json payload = payload_copy(state);
  const bool failed = document_failed(*result);
  payload["designGoalState"] = std::move(*result);
  if (entry) payload["chatActProviderCompile"] = std::move(*entry);
  next.worker_payload = std::move(payload);
  if (failed) next.status = ChatActStatus::failed;
  return next;
}

core::Result<ChatActGraphState> run_chat_act_output_step(db::AppDb& db, const ChatActGraphState& state,
                                                         const Json& provider_output) {
  auto document = step_document(state);
  if (!document) return core::fail(document.error());
  // The earlier compile is removed from the document and passed to the finalize separately as its
  // prior compile.
  std::optional<Json> prior = take_prior_compile(*document);
  auto outcome = finalize_chat_act(db, std::move(*document), provider_output, false, prior);
  if (!outcome) return core::fail(outcome.error());
  Json payload = payload_copy(state);
  ChatActGraphState next = state;
  if (outcome->kind == ChatActFinalizeOutcome::Kind::reprompt) {
    // A reprompt needs a new compile, because the graph turns it into the next pending request.
    if (!outcome->act_compile) return core::fail("Chat act reprompt missing actCompile.");
    Json stored = outcome->state;
    // The new compile goes into both the stored document and the payload's top-level key; in the
    // document it also replaces any pendingChatActProvider.
    set_chat_act_provider_compile(stored, *outcome->act_compile);
    payload["designGoalState"] = std::move(stored);
    payload["chatActProviderCompile"] = *outcome->act_compile;
  } else {
    const Json* act = core::find_key(outcome->state, "act");
    // A missing act stores null under chatActFinalize, and since ok is then false, it fails the
    // session.
    payload["chatActFinalize"] = act != nullptr ? *act : Json(nullptr);
    const bool ok = act != nullptr && core::bool_at(*act, "ok") == true;
    payload["designGoalState"] = std::move(outcome->state);
    if (!ok) next.status = ChatActStatus::failed;
  }
  next.worker_payload = std::move(payload);
  return next;
}

core::Result<ChatActGraphState> run_chat_act_harness_review_step(const ChatActGraphState& state) {
  auto document = step_document(state);
  if (!document) return core::fail(document.error());
  auto reviewed = design_sessions::run_design_goal_harness_review_node(std::move(*document));
  if (!reviewed) return core::fail(reviewed.error());
  return apply_design_goal_result(state, std::move(*reviewed));
}

void set_chat_act_request(Json& document, Json request) {
  // A document that is not an object is left as it was, without an error.
  if (!document.is_object()) return;
  // Erasing a key that is absent does nothing, so this works the same on fresh and stored
  // documents.
  document.erase("legacyActReviseRequest");
  document["chatActRequest"] = std::move(request);
}

void set_chat_act_provider_compile(Json& document, Json compile) {
  if (!document.is_object()) return;
  document.erase("pendingChatActProvider");
  document["chatActProviderCompile"] = std::move(compile);
}

}  // namespace talmosk::chat_act
