// The command bodies of the chat-act family: the retired start, and resume
// and abort of a session whose state document the caller holds. Each
// function is the body of the command of the same name in
// shell/commands/commands.tsv, which reads the arguments (in row order,
// typed as the row says) and calls it.
//
// Nothing of a session is stored: the state comes in with the call and goes
// out inside the reply. Every body runs on the calling thread; every failure
// is the error text, and a failed resume returns no state, so the caller's
// copy stays the one it sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat_act {

// Always an error, and nothing is read or written: "chat_act context revise
// is retired. Use start_design_session with productionActRequest
// (runChapterProduction)." when `chatActRequest` is an object whose
// `useChatRevise` is true, else "start_chat_act_session_command is retired;
// context /revise uses production_graph only.".
core::Result<core::Json> start_chat_act_session_command(
    db::AppDb& db, const std::string& project_id, const std::string& project_path, const std::string& thread_id,
    const std::optional<std::vector<std::string>>& target_chapter_ids,
    const std::optional<core::Json>& chat_act_request, const std::optional<std::vector<std::string>>& anchor_ids,
    const std::optional<std::string>& baseline_proposal_id, std::optional<std::uint32_t> max_auto_repropose,
    const std::optional<std::string>& supervisor_parent_run_id);

// {"success": true, "result": <session result>, "nativeChatActSessionEnabled":
// true} after running the state from `entry_node`. `provider_output` is not
// read: the model's output is the worker payload's `lastProviderOutput`.
// Errors: "invalid chat-act state: <reader error>" (checked first),
// "unknown chat-act resume entry node: <text>", a node's error text.
core::Result<core::Json> resume_chat_act_session_command(db::AppDb& db, const core::Json& state,
                                                         const std::string& entry_node,
                                                         const std::optional<core::Json>& provider_output);

// {"success": true, "result": <session result>} of the state with
// `abort_requested` set and status cancelled; the pending request is kept.
core::Result<core::Json> abort_chat_act_session_command(const core::Json& state);

}  // namespace talmosk::chat_act
