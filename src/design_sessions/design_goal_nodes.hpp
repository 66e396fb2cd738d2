// The design-goal nodes of the chat-act graph, on its plain JSON working
// document (`designGoalState`): compile_design gathers the design compile
// snapshot (anchor notes, gold-sample strings, harness feedback, scope and
// target language), the provider compile hop refuses the retired chat revise
// compile, and harness_review judges the act result: handed to the design
// review, passed through from the act's own output-harness record, or only
// marked in the trace.
//
// Every node takes the document by value and answers a new document or an
// error text; on an error nothing of the node's work is kept. Milestones go
// through the design review's `append_design_goal_node_milestone`. Pure apart
// from the anchor store read (compile_design) and the clock (harness_review).
// Any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::design_sessions {

// compile_design. Errors: "compile_design missing projectId", the anchor
// loader's text.
core::Result<core::Json> run_design_goal_compile_design_node(db::AppDb& db, core::Json document);

// The provider compile hop at await_chat_act_provider: a revise request fails
// the session (an "act" failed milestone, status "failed"); anything else is
// refused with "Design session is not awaiting chat act compile.".
core::Result<core::Json> run_design_goal_chat_act_provider_compile_node(core::Json document);

// Whether the chat request (`chatActRequest`, else `legacyActReviseRequest`)
// asks for a revise: `useChatRevise` true, or any task but exactly "translate".
// No request at all: false.
bool chat_act_request_is_revise(const core::Json& document);

// harness_review. Errors: the design review's, unchanged.
core::Result<core::Json> run_design_goal_harness_review_node(core::Json document);

}  // namespace talmosk::design_sessions
