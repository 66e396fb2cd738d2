// The command bodies of the proposals family: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::proposals {

// Studio commands that hand a project's proposal storage to the back-end
// worker: the storage information, the migration plan and the migration of
// legacy proposal files, and the export and import of the project's
// pending-proposal bundle. The worker owns the storage formats (see
// docs/proposal-storage-methods.md); these bodies only forward.
//
// `project_path` goes to the worker exactly as given (not trimmed, not
// checked). A worker failure is the command's error text unchanged; the
// worker's result is never looked into. Only the migration and the import
// change project data, so only they drop the project's read caches (in
// process, then in the workers, awaited) after a successful call, dry run
// included. Call from a task thread: the worker exchange runs on the blocking
// pool and holds the main worker for its length. No state, no lock of its own.

// The worker's result unchanged.
core::Result<core::Json> get_proposal_storage_migration_info_command(std::string_view project_path);

core::Result<core::Json> plan_proposal_storage_migration_command(std::string_view project_path);

// {"success": true, "result": <the worker's result>}.
core::Result<core::Json> migrate_proposal_storage_command(std::string_view project_path, std::optional<bool> dry_run);

core::Result<core::Json> export_pending_proposals_bundle_command(std::string_view project_path);

core::Result<core::Json> import_pending_proposals_bundle_command(std::string_view project_path, std::optional<bool> dry_run);

// The chat's saves of a Style Bible change, a World Bible entry and a
// metadata change into the pending-proposal store (chat_proposal_save.hpp):
// {"success": true, "result": the saved item}. A new World Bible entry needs
// the World Bible's entry builder (and, after it, the duplicate check against
// the World Bible and the waiting proposals), which is not in this tree yet:
// that save answers "build_world_entry_from_proposal is not available yet.";
// a patch of an existing entry is saved. Any thread.
core::Result<core::Json> chat_save_style_proposal_command(db::AppDb& db, std::string_view project_path,
                                                          const core::Json& patch,
                                                          const std::optional<std::string>& thread_id);

core::Result<core::Json> chat_save_world_proposal_command(db::AppDb& db, std::string_view project_path,
                                                          const core::Json& entry, std::string_view rationale,
                                                          const std::optional<std::string>& source_quote,
                                                          const std::optional<std::string>& thread_id,
                                                          const std::optional<std::string>& target_entry_id);

core::Result<core::Json> chat_save_metadata_proposal_command(db::AppDb& db, std::string_view project_path,
                                                             const core::Json& patch,
                                                             const std::optional<std::string>& thread_id);

// The compare view's candidate of a stored chapter proposal: the reference
// resolved, the proposal loaded and checked against the open chapter and its
// status, then the output checks run on it (chapter_proposal_candidate.hpp).
// Reads only. {"success": true, "result": the harness preview}.
core::Result<core::Json> chat_prepare_chapter_proposal_candidate_command(
    db::AppDb& db, std::string_view project_path, std::string_view relative_path, std::string_view chapter_id,
    std::string_view source_text, std::string_view current_translated, const core::Json& settings,
    std::string_view style, std::string_view custom_style, std::string_view language_from,
    std::string_view language_to);

// The proposal-promotion sessions (proposal_graph.hpp). Each answers
// {"success": true, "result": the session reply, "nativeProposalPromotionEnabled":
// true} (abort without the last key); a failed run is the command's error.
core::Result<core::Json> start_proposal_promotion_command(db::AppDb& db, std::string_view project_id,
                                                          std::string_view proposal_id,
                                                          std::string_view promotion_kind,
                                                          const std::optional<core::Json>& compare_draft,
                                                          const std::optional<core::Json>& suggested_text,
                                                          const std::optional<std::string>& supervisor_parent_run_id);

core::Result<core::Json> resume_proposal_promotion_command(db::AppDb& db, const core::Json& state,
                                                           std::string_view action,
                                                           std::optional<bool> source_drift_detected);

core::Result<core::Json> abort_proposal_promotion_command(const core::Json& state);

// The editor accepted a chapter candidate: a session with both gates passed
// runs from the source-drift check. The stale-chapter blocking reason ends it
// "blocked" (result `ok` false, nothing applied); otherwise the chapter
// proposal is confirmed (row promoted, legacy file marked, the accept-edit
// signal appended). Synchronous; also the design sessions' accept.
core::Result<core::Json> complete_chapter_proposal_accept_command(db::AppDb& db, std::string_view project_id,
                                                                  std::string_view project_path,
                                                                  std::string_view proposal_relative_path,
                                                                  const std::optional<std::string>& blocking_reason,
                                                                  const std::optional<core::Json>& accept_edit,
                                                                  const std::optional<std::string>& reason);

// A saved style, world or metadata proposal promoted in one call: the
// promotion of its kind writes the project file and marks the row; then the
// project's read caches are dropped in this process and the workers (awaited).
core::Result<core::Json> complete_tier1_proposal_promote_command(db::AppDb& db, std::string_view project_id,
                                                                 std::string_view project_path,
                                                                 std::string_view proposal_relative_path,
                                                                 std::string_view promotion_kind,
                                                                 const std::optional<std::string>& reason);

// The style interview (style_interview.hpp): three questions, the answers
// kept per session in one process-wide store, turned into style proposals.
core::Result<core::Json> style_interview_start_command();

core::Result<core::Json> style_interview_answer_command(std::string_view session_id, std::string_view question_id,
                                                        std::string_view answer);

core::Result<core::Json> style_interview_apply_command(const core::Json& style_bible, const core::Json& proposals);

}  // namespace talmosk::proposals
