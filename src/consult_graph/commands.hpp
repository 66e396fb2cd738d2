// The command bodies of the consult graph family: start, resume and abort a
// consult session for a client that holds the state document between calls.
// Each function is the body of the command of the same name in
// shell/commands/commands.tsv, which reads the arguments (in row order,
// typed as the row says) and calls it.
//
// The bodies keep nothing between calls, install no progress sink (so their
// runs send no progress events) and run on the calling thread. Every failure
// is the error text; there is no reply with `success` false.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::consult_graph {

// {"success": true, "result": <session result>, "nativeConsultSessionEnabled": true}
// after running a new session to its first stop. Errors: the supervisor
// check's texts, a node's failure text.
core::Result<core::Json> start_consult_session_command(
    db::AppDb& db, const std::string& project_id, const std::string& project_path, const std::string& thread_id,
    const std::string& user_message, const std::optional<core::Json>& attachment,
    std::optional<std::vector<std::string>> context_chapter_ids, std::optional<std::string> consult_template_id,
    const std::optional<core::Json>& consult_turn_hints, const std::optional<core::Json>& operational_context,
    const std::optional<core::Json>& thread_history, const std::optional<core::Json>& settings,
    const std::optional<core::Json>& files, std::optional<std::string> supervisor_parent_run_id);

// The start reply's shape for a resumed session. Errors: "invalid consult
// state: <reader error>", "unknown consult resume entry node: <text>" (only
// process_provider_output, structured_output_pass,
// await_structured_output_retry, response_harness and proposal_capture are
// entries), a node's failure text.
core::Result<core::Json> resume_consult_session_command(db::AppDb& db, const core::Json& state,
                                                        const std::string& entry_node,
                                                        const std::optional<core::Json>& provider_output);

// {"success": true, "result": <session result>} of the state with
// `abort_requested` set and status cancelled; nothing else changes.
core::Result<core::Json> abort_consult_session_command(const core::Json& state);

}  // namespace talmosk::consult_graph
