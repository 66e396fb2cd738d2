// The chat-act graph's native steps: they run the design-goal nodes of design
// sessions and the chapter revise finalize on the session's design-goal
// state, a camelCase JSON document the session keeps in its worker payload
// under `designGoalState`, and write what those return back into a copy of
// the state.
//
// Every step reads the state it is given and returns a new one or an error
// text; the given state is never changed, so a failed step leaves the
// caller's state as it was. A worker payload that is neither an object nor
// absent/null cannot hold the steps' keys: the steps that store into it
// refuse such a state before they call any node. Effects outside the state
// happen only inside the nodes (the finalize saves a chapter proposal). Any
// thread; no lock of their own.
#pragma once

#include "chat_act/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat_act {

// A copy of the worker payload's `designGoalState` when it is there and not
// null; else the document built from `session_input`. Errors:
// "chat_act_graph: session_input is required", "chat_act_graph:
// scopeChapterIds are required".
core::Result<core::Json> build_chat_act_design_goal_state(const ChatActGraphState& state);

// A copy of the state whose payload holds `document` under
// `designGoalState`; a document whose `status` is "failed" fails the
// session. Never fails (a payload that is no object is started afresh; the
// steps refuse such a state before they get here).
ChatActGraphState apply_design_goal_result(const ChatActGraphState& state, core::Json document);

// compile_design.
core::Result<ChatActGraphState> run_chat_act_compile_design_step(db::AppDb& db, const ChatActGraphState& state);

// await_chat_act_provider: the provider compile node, whose entry
// (`chatActProviderCompile`, else `pendingChatActProvider`) is stored under
// `chatActProviderCompile`.
core::Result<ChatActGraphState> run_chat_act_provider_compile_step(const ChatActGraphState& state);

// process_chat_act_output with the model's output: the finalize, with the
// document's earlier provider compile taken out as its prior compile. A
// reprompt stores the new compile under `chatActProviderCompile` (document
// and payload); a done finalize stores the `act` under `chatActFinalize` and
// fails the session unless `act.ok` is true. Errors: the finalize's, "Chat
// act reprompt missing actCompile.".
core::Result<ChatActGraphState> run_chat_act_output_step(db::AppDb& db, const ChatActGraphState& state,
                                                         const core::Json& provider_output);

// The state after harness_review: the design-goal harness review node on the
// document, stored back.
core::Result<ChatActGraphState> run_chat_act_harness_review_step(const ChatActGraphState& state);

// On an object document: drops `legacyActReviseRequest`, sets `chatActRequest`.
void set_chat_act_request(core::Json& document, core::Json request);
// On an object document: drops `pendingChatActProvider`, sets `chatActProviderCompile`.
void set_chat_act_provider_compile(core::Json& document, core::Json compile);

}  // namespace talmosk::chat_act
