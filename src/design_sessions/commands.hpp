// The command bodies of design sessions: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers {"success": true, "result": ...} or
// rejects with its error text.
//
// The get and list commands and the four anchor commands are synchronous;
// start, resume, the compile invalidation and the teardown run as tasks of
// their own and block that task's thread for the provider calls of the run.
// Every store call takes the AppDb lock for its own statements. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::design_sessions {

// The session row of the trimmed id ({"state": null} for an unknown one).
// "sessionId is required." for a blank id; the store's texts.
core::Result<core::Json> get_design_session_command(db::AppDb& db, std::string_view session_id);

// {"checkpoints": [...]} of the trimmed id. "sessionId is required."; the store's texts.
core::Result<core::Json> list_design_session_checkpoints_command(db::AppDb& db, std::string_view session_id);

// Checks the start request (see start_checks.hpp for the order), starts a
// production session and drives it through its provider rounds; the result
// is the session result after the run and its completion steps. Nothing is
// written before the checks pass; then the session's id is named on its
// supervisor hand-off ("childRunId" of the run's scope) and the run holds the
// session's run lock until it returns.
core::Result<core::Json> start_design_session_command(
    db::AppDb& db, std::string_view project_id, std::string_view entry_surface,
    std::vector<std::string> scope_chapter_ids, std::optional<std::vector<std::string>> anchor_ids,
    std::optional<std::string> goal_aim, std::optional<std::string> baseline_proposal_id,
    std::optional<std::vector<std::string>> target_chapter_ids, std::optional<std::int64_t> max_auto_repropose,
    const std::optional<core::Json>& legacy_act_revise_request,
    const std::optional<core::Json>& production_act_request);

// Applies one resume command to a stored production session and drives it on.
// A session that is not a production session (an unknown id included) is
// refused with the retired-worker text. Besides the commands of an
// interrupted session, {"type": "continue"} goes on with a run that was cut
// short (the studio stopped while it ran) from what it stored, the way the
// production resume does: an answer once stored is never asked for again, and
// an ended session answers its result and runs nothing. A continue, and a
// command that runs an interrupted session again, hold the session's run
// lock, so a continue waits for a run of the session still going.
core::Result<core::Json> resume_design_session_command(db::AppDb& db, std::string_view session_id,
                                                       const core::Json& command);

// {"ok": bool}: true when the session's compile caches were cleared and saved.
core::Result<core::Json> invalidate_design_session_compile_command(db::AppDb& db, std::string_view session_id);

// {"ok": true} after the accept path of the production core ran.
core::Result<core::Json> teardown_design_session_on_accept_command(db::AppDb& db, std::string_view session_id,
                                                                   std::string_view proposal_id);

// The anchor commands: arguments trimmed, the missing ones answered here
// ("projectId is required.", "id is required.", "status is required."), the
// rest passed to the anchor store, whose result is the `result`.
core::Result<core::Json> list_design_anchors_command(db::AppDb& db, std::string_view project_id,
                                                     const std::optional<std::string>& chapter_id,
                                                     const std::optional<std::string>& status);
core::Result<core::Json> upsert_design_anchor_command(db::AppDb& db, const core::Json& anchor);
core::Result<core::Json> update_design_anchor_status_command(db::AppDb& db, std::string_view id,
                                                             std::string_view status,
                                                             const std::optional<std::string>& linked_proposal_id);
core::Result<core::Json> delete_design_anchor_command(db::AppDb& db, std::string_view id);

}  // namespace talmosk::design_sessions
