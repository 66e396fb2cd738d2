// The command bodies of the chat family: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
//
// Thread commands run on the dispatch thread; the send, abort and helper-turn
// commands on a task thread of their own (the send blocks on provider calls).
// Every body takes the AppDb lock per store operation only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat {

// Messages a thread command lists when the page gives no limit, and the
// history a chat turn carries.
inline constexpr std::uint64_t kChatHistoryLimit = 200;

// {"success": true, "threads": [...]}: the project's open threads, most
// recently updated first.
core::Result<core::Json> list_chat_threads(db::AppDb& db, std::string_view project_id);

// {"success": true, "thread": {...}}: a new thread, titled "New thread"
// unless a title is given (stored exactly as given).
core::Result<core::Json> create_chat_thread(db::AppDb& db, std::string_view project_id, std::string_view project_type,
                                            const std::optional<std::string>& title,
                                            const std::optional<std::string>& pinned_chapter_id);

// {"success": true, "thread": {...}} as read back; no ownership check.
core::Result<core::Json> rename_chat_thread(db::AppDb& db, std::string_view thread_id, std::string_view title);

// {"success": true}; an unknown id succeeds.
core::Result<core::Json> archive_chat_thread(db::AppDb& db, std::string_view thread_id);

// {"success": true, "messages": [...]}: the thread's newest `limit` (200 when
// not given) messages, oldest first, after the ownership check.
core::Result<core::Json> list_chat_messages(db::AppDb& db, std::string_view thread_id, std::string_view project_id,
                                            std::optional<std::uint64_t> limit);

// One chat turn: stores the user message (titling a new thread), runs the
// consult turn while its reply streams to the page as "chat-stream-chunk"
// events, stores the reply and the run trace. {"success": true, "result":
// <turn result>, and "thread" when this turn titled the thread}. The turn is
// known by its run id to chat_abort_message while it runs.
core::Result<core::Json> chat_send_message_stream(
    db::AppDb& db, std::string_view project_path, std::string_view project_id, std::string_view project_type,
    std::string_view thread_id, std::string_view content, const std::optional<std::string>& display_content,
    const core::Json& settings, const std::optional<core::Json>& attachment,
    const std::optional<std::vector<std::string>>& context_chapter_ids,
    const std::optional<std::string>& consult_template_id, const std::optional<std::string>& attach_run_id,
    const std::optional<std::string>& supervisor_parent_run_id, const std::optional<core::Json>& consult_turn_hints);

// Stops the running reply of that run id (an unknown id changes nothing),
// then writes the worker's "chat_abort" control line. {"success": true,
// "result": {"ok": true, "aborted": true}}; the worker's error text when no
// worker runs or the line cannot be written (the stop has happened anyway).
core::Result<core::Json> chat_abort_message(std::string_view run_id);

// Stores one finished exchange made outside a consult turn (trimmed texts),
// titling a new thread. {"success": true, and "thread" when titled}.
core::Result<core::Json> chat_record_module_helper_turn_command(
    db::AppDb& db, std::string_view project_path, std::string_view project_id, std::string_view thread_id,
    std::string_view user_content, std::string_view assistant_content,
    const std::optional<std::vector<std::string>>& context_chapter_ids);

// Chat proposal commands over the pending-proposal store. A proposal
// reference is "sqlite:pending_proposals:<id>" or the bare id (see
// proposals/proposal_refs.hpp). Dismissals change only proposals that still await
// promotion; a proposal already resolved answers its item with `idempotent`
// true.

// {"success": true, "proposals": [...]}: the project's waiting proposals.
core::Result<core::Json> chat_list_chat_proposals_command(db::AppDb& db, std::string_view project_path);

// {"success": true, "proposal": <item>}.
core::Result<core::Json> chat_dismiss_chat_proposal_command(db::AppDb& db, std::string_view project_path,
                                                            std::string_view relative_path);

// {"success": true, "dismissed": n, "relativePaths": [...]}.
core::Result<core::Json> chat_dismiss_chapter_proposals_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::string>& source, const std::optional<std::vector<std::string>>& relative_paths,
    const std::optional<std::vector<std::string>>& storage_refs);

core::Result<core::Json> chat_dismiss_all_pending_proposals_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::vector<std::string>>& kinds,
    const std::optional<std::string>& chapter_source);

// The chat's entries to the proposal operations of src/proposals/: the
// chapter save ({"success", "result": item, "proposalSaveRetried"}), the
// chapter confirmation and the previews and promotions of the three bible
// kinds ({"success", "preview"} / {"success", "result"}). The world and
// metadata promotions wait for the workers to drop the project's cached
// reads. The world preview and promotion answer "resolve_world_proposal_entry
// is not available yet." until the World Bible's entry resolution lands.
core::Result<core::Json> chat_save_chapter_proposal_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::string>& proposal_id,
    std::string_view chapter_id, std::string_view source_text, std::string_view suggested_text,
    std::string_view rationale, const std::optional<std::string>& thread_id,
    const std::optional<std::string>& compare_draft, const std::optional<std::string>& production_task,
    std::optional<bool> harness_blocked, const std::optional<std::string>& quality_state,
    std::optional<std::int64_t> harness_warning_count, const std::optional<std::string>& revise_origin,
    const std::optional<core::Json>& section_scope, const std::optional<std::string>& sectional_suggested_text,
    const std::optional<std::string>& design_session_id, const std::optional<std::vector<core::Json>>& design_notes);

core::Result<core::Json> chat_confirm_chapter_proposal_applied_command(db::AppDb& db, std::string_view project_path,
                                                                      std::string_view relative_path,
                                                                      const std::optional<std::string>& reason,
                                                                      const std::optional<core::Json>& accept_edit);
core::Result<core::Json> chat_preview_style_proposal_promote_command(db::AppDb& db, std::string_view project_path,
                                                                     std::string_view relative_path);
core::Result<core::Json> chat_preview_world_proposal_promote_command(db::AppDb& db, std::string_view project_path,
                                                                     std::string_view relative_path);
core::Result<core::Json> chat_preview_metadata_proposal_promote_command(db::AppDb& db, std::string_view project_path,
                                                                        std::string_view relative_path);
core::Result<core::Json> chat_promote_style_proposal_command(db::AppDb& db, std::string_view project_path,
                                                             std::string_view relative_path,
                                                             const std::optional<std::string>& reason);
core::Result<core::Json> chat_promote_world_proposal_command(db::AppDb& db, std::string_view project_path,
                                                             std::string_view relative_path,
                                                             const std::optional<std::string>& reason);
core::Result<core::Json> chat_promote_metadata_proposal_command(db::AppDb& db, std::string_view project_path,
                                                                std::string_view relative_path,
                                                                const std::optional<std::string>& reason);

// Chat work the back-end worker serves. Each command checks what the host
// can check, adds what only the host has (project identity, the thread's
// messages, the project file index) and makes one worker call to the method
// of its name without "_command"; a worker error is the command's error
// unchanged. Call from a task thread.

// {"success": true, "result": <worker result>} after the thread id and file
// name pass as safe segments and the thread, live, belongs to the project
// whose folder is `project_path` ("Chat thread not found.", "Chat thread does
// not belong to this project."); nothing is sent before that.
core::Result<core::Json> chat_save_memo_command(db::AppDb& db, std::string_view project_path,
                                                std::string_view thread_id, std::string_view filename,
                                                std::string_view content);

// {"success": <the result's boolean ok, else false>, "result": ...}. Unknown
// tools, a missing thread, a foreign or archived thread and unsafe names are
// refused before the call (the memo and transcript tools also need the thread
// to belong to `project_path`'s own project, where their files go); an object
// context gets the project identity and, for those two tools, the thread's
// newest 500 messages.
core::Result<core::Json> chat_execute_action_tool_command(db::AppDb& db, std::string_view project_path,
                                                          std::string_view project_id,
                                                          const std::optional<std::string>& thread_id,
                                                          std::string_view tool, const core::Json& context);

// {"success": true, "result": ...} with the thread's newest 500 messages sent,
// after the same thread-in-this-folder check as the memo command.
core::Result<core::Json> chat_export_transcript_command(db::AppDb& db, std::string_view project_path,
                                                        std::string_view thread_id, std::string_view title);

// The worker's result unchanged; absent optional values go as null.
core::Result<core::Json> chat_list_consult_templates_command(const std::optional<std::string>& project_type);
core::Result<core::Json> chat_parse_proposals_from_text_command(std::string_view raw_text);
core::Result<core::Json> chat_list_skill_catalog_command(const std::optional<std::string>& project_type,
                                                         const std::optional<std::string>& query,
                                                         std::optional<std::int64_t> limit);
core::Result<core::Json> chat_list_file_catalog_command(std::string_view project_path, std::string_view project_id,
                                                        std::string_view project_type,
                                                        const std::optional<std::string>& query,
                                                        std::optional<std::int64_t> limit);

// {"success": true, "files": <the reply's files, [] when absent>} once the
// worker's own `ok` envelope is checked.
core::Result<core::Json> chat_list_output_files_command(std::string_view project_path);

}  // namespace talmosk::chat
