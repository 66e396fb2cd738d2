// Confirming that the editor applied a chapter proposal: the row marked
// promoted (once), an older proposal's file under `proposals/` or
// `chat-output/` marked promoted too, and the accept-edit signal appended to
// `.tal-mosk/accept-edit-signals.jsonl`.
//
// The confirmation holds the project document lock of the signal log from
// the status read through the append, so two confirmations of one project
// never interleave their legacy rewrites or log lines; the legacy file is
// rewritten under its own document lock. Files are reached through the path
// guard without following links. Any thread that may block.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::proposals {

inline constexpr std::string_view kAcceptEditSignalLog = ".tal-mosk/accept-edit-signals.jsonl";

// {ok: true, relativePath, idempotent?}. Errors: the row read's, "Proposal
// is not a chapter proposal.", "Proposal was dismissed.", "Proposal status
// \"<s>\" cannot be promoted.", the legacy file's, the mark's, the append's.
// A null signal appends nothing.
core::Result<core::Json> confirm_chapter_proposal_applied(db::AppDb& db, std::string_view project_path,
                                                          std::string_view id, std::string_view reason,
                                                          std::string_view now,
                                                          const std::optional<core::Json>& accept_edit);

// Sets status, promotedAt and promoteReason in the legacy proposal file.
// Nothing to do (success) for an empty path, one outside the two legacy
// folders, or one that names no regular file (a link is not followed).
core::Result<void> mark_legacy_chapter_proposal_file_promoted(std::string_view project_path,
                                                              std::string_view legacy_path, std::string_view reason,
                                                              std::string_view now);

// The legacy path in slash form when it lies in a legacy folder, else
// "sqlite:pending_proposals:<id>".
std::string chapter_proposal_reply_path(std::string_view id, const std::optional<std::string>& legacy_path);

// Appends the signal as one line of compact JSON; the folder and the log are
// created when missing, neither through a link.
core::Result<void> append_accept_edit_signal(std::string_view project_path, const core::Json& signal);

}  // namespace talmosk::proposals
