/*
 * Forwards the chat commands that need the backend worker. Each command builds a JSON payload,
 * calls runtime::call_backend_worker_async with a named worker method, and returns one of three
 * things: the worker's reply as it is, the reply wrapped as {success, result}, or a reply shape of
 * its own. Commands that write files into the project folder or send a thread's messages first
 * check the thread. The thread's id and the filenames must pass as filename segments, and the
 * thread's owner must be the project whose id is read from that folder. Messages come from the
 * chat store, capped per thread. Calls share no state besides the database handle.
 */
#include <array>
#include <string>
#include <utility>

#include "chat/commands.hpp"
#include "chat/chat_ids.hpp"
#include "chat/turn_context.hpp"
#include "db/chat_store.hpp"
#include "db/project_manifest.hpp"
#include "provider/wire/envelopes.hpp"
#include "runtime/worker_calls.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::chat {
namespace {

using core::Json;

// The row cap handed to select_thread_messages, so a memo or transcript payload carries at most
// 500 stored messages, chosen and ordered as the store returns them.
constexpr std::uint64_t kWorkerMessageLimit = 500;
// The only tool names chat_execute_action_tool_command forwards. Any other name fails with
// "Unknown action tool: <name>" before the database is touched.
constexpr std::array<std::string_view, 9> kActionTools = {
    "save_chat_memo",        "export_transcript",      "propose_style_patch",
    "propose_world_patch",   "propose_chapter_edit",   "propose_metadata_patch",
    "promote_style_proposal", "promote_world_proposal", "promote_metadata_proposal"};

// The two tools whose context gets the thread's messages and whose files go under the project
// folder, so they also need the folder ownership check.
bool tool_takes_messages(std::string_view tool) { return tool == "save_chat_memo" || tool == "export_transcript"; }

// Moves the stored rows into a JSON array in the store's order. A store error is passed on with
// its own text.
core::Result<Json> thread_messages(db::AppDb& db, std::string_view thread_id) {
  auto rows = db::select_thread_messages(db, thread_id, kWorkerMessageLimit);
  if (!rows) return core::fail(rows.error());
  Json list = Json::array();
  for (Json& row : *rows) list.push_back(std::move(row));
  return list;
}

// Memo and transcript files land under `project_path`, so the thread must be
// one of that folder's own project: a caller's project id alone could name
// one project while the files go into another.
core::Result<void> check_thread_in_project_folder(db::AppDb& db, std::string_view thread_id,
                                                  std::string_view project_path) {
  // The owning project is taken from the folder itself, not from the caller. A folder whose id
  // cannot be read fails the check with that read's text.
  auto project_id = db::read_project_id(project_path);
  if (!project_id) return core::fail(project_id.error());
  return db::check_chat_thread_owner(db, thread_id, *project_id);
}

// A worker failure comes back as an error, never as {"success": false}. Only a successful reply is
// enveloped with success true.
core::Result<Json> worker_result_enveloped(std::string_view method, Json payload) {
  auto result = runtime::call_backend_worker_async(method, std::move(payload));
  if (!result) return core::fail(result.error());
  return Json{{"success", true}, {"result", std::move(*result)}};
}

}  // namespace

// Both names are checked as filename segments before any database read, then ownership. The worker
// receives the strings exactly as given, untrimmed.
core::Result<Json> chat_save_memo_command(db::AppDb& db, std::string_view project_path, std::string_view thread_id,
                                          std::string_view filename, std::string_view content) {
  if (auto safe = validate_safe_filename_segment(thread_id, "Thread id"); !safe) return core::fail(safe.error());
  if (auto safe = validate_safe_filename_segment(filename, "Memo filename"); !safe) return core::fail(safe.error());
  if (auto owned = check_thread_in_project_folder(db, thread_id, project_path); !owned) {
    return core::fail(owned.error());
  }
  return worker_result_enveloped(runtime::worker_methods::kChatSaveMemo,
                                 Json{{"projectPath", std::string(project_path)},
                                      {"threadId", std::string(thread_id)},
                                      {"filename", std::string(filename)},
                                      {"content", std::string(content)}});
}

// Checks run in a fixed order: known tool, thread id present, thread owned by `project_id`, and,
// for the message tools only, thread owned by the folder's project. Only after that is the id
// checked as a filename segment.
core::Result<Json> chat_execute_action_tool_command(db::AppDb& db, std::string_view project_path,
                                                    std::string_view project_id,
                                                    const std::optional<std::string>& thread_id, std::string_view tool,
                                                    const Json& context) {
  if (std::find(kActionTools.begin(), kActionTools.end(), tool) == kActionTools.end()) {
    return core::fail("Unknown action tool: " + std::string(tool));
  }
  if (!thread_id) return core::fail("thread_id is required for chat action tools");
  if (auto owned = db::check_chat_thread_owner(db, *thread_id, project_id); !owned) return core::fail(owned.error());
  if (tool_takes_messages(tool)) {
    if (auto owned = check_thread_in_project_folder(db, *thread_id, project_path); !owned) {
      return core::fail(owned.error());
    }
  }
  if (auto safe = validate_safe_filename_segment(*thread_id, "Thread id"); !safe) return core::fail(safe.error());
  if (tool == "save_chat_memo") {
    // Only a string `filename` is checked here. A missing or non-string filename goes to the
    // worker without this check.
    if (auto filename = core::string_at(context, "filename")) {
      if (auto safe = validate_safe_filename_segment(*filename, "Memo filename"); !safe) return core::fail(safe.error());
    }
  }
  Json prepared = context;
  // A context that is not an object is forwarded unchanged, with no project fields, thread id or
  // messages added.
  if (prepared.is_object()) {
    // The caller's path and id replace any in the context, while a `threadId` the context already
    // holds is kept as it is.
    prepared["projectPath"] = std::string(project_path);
    prepared["projectId"] = std::string(project_id);
    if (!prepared.contains("threadId")) prepared["threadId"] = *thread_id;
    if (tool_takes_messages(tool)) {
      auto messages = thread_messages(db, *thread_id);
      if (!messages) return core::fail(messages.error());
      prepared["messages"] = std::move(*messages);
    }
  }
  auto result = runtime::call_backend_worker_async(runtime::worker_methods::kChatExecuteActionTool,
                                                   Json{{"tool", std::string(tool)}, {"context", std::move(prepared)}});
  if (!result) return core::fail(result.error());
  // The command succeeds whenever the worker replies. The tool's own outcome shows only in
  // "success", which copies the reply's boolean `ok` and is false when `ok` is missing or not a
  // boolean.
  const bool ok = core::bool_at(*result, "ok").value_or(false);
  return Json{{"success", ok}, {"result", std::move(*result)}};
}

core::Result<Json> chat_export_transcript_command(db::AppDb& db, std::string_view project_path,
                                                  std::string_view thread_id, std::string_view title) {
  // Unlike the memo command, the thread id is not checked as a filename segment here, only for
  // folder ownership. The title is sent as given.
  if (auto owned = check_thread_in_project_folder(db, thread_id, project_path); !owned) {
    return core::fail(owned.error());
  }
  auto messages = thread_messages(db, thread_id);
  if (!messages) return core::fail(messages.error());
  return worker_result_enveloped(runtime::worker_methods::kChatExportTranscript,
                                 Json{{"projectPath", std::string(project_path)},
                                      {"threadId", std::string(thread_id)},
                                      {"title", std::string(title)},
                                      {"messages", std::move(*messages)}});
}

// Returns the worker's reply without an envelope. An absent project type is sent as JSON null.
core::Result<Json> chat_list_consult_templates_command(const std::optional<std::string>& project_type) {
  return runtime::call_backend_worker_async(runtime::worker_methods::kChatListConsultTemplates,
                                            Json{{"projectType", core::value_or_null(project_type)}});
}

core::Result<Json> chat_parse_proposals_from_text_command(std::string_view raw_text) {
  return runtime::call_backend_worker_async(runtime::worker_methods::kChatParseProposalsFromText,
                                            Json{{"rawText", std::string(raw_text)}});
}

core::Result<Json> chat_list_skill_catalog_command(const std::optional<std::string>& project_type,
                                                   const std::optional<std::string>& query,
                                                   std::optional<std::int64_t> limit) {
  return runtime::call_backend_worker_async(runtime::worker_methods::kChatListSkillCatalog,
                                            Json{{"projectType", core::value_or_null(project_type)},
                                                 {"query", core::value_or_null(query)},
                                                 {"limit", core::value_or_null(limit)}});
}

// The worker gets the file list read from `project_path` by read_chat_project_files, not the path
// itself.
core::Result<Json> chat_list_file_catalog_command(std::string_view project_path, std::string_view project_id,
                                                  std::string_view project_type,
                                                  const std::optional<std::string>& query,
                                                  std::optional<std::int64_t> limit) {
  return runtime::call_backend_worker_async(runtime::worker_methods::kChatListFileCatalog,
                                            Json{{"projectId", std::string(project_id)},
                                                 {"projectType", std::string(project_type)},
                                                 {"files", read_chat_project_files(project_path)},
                                                 {"query", core::value_or_null(query)},
                                                 {"limit", core::value_or_null(limit)}});
}

core::Result<Json> chat_list_output_files_command(std::string_view project_path) {
  auto reply = runtime::call_backend_worker_async(runtime::worker_methods::kChatListOutputFiles,
                                                  Json{{"projectPath", std::string(project_path)}});
  if (!reply) return core::fail(reply.error());
  // The reply must pass unwrap_ok_envelope, and that check's failure text is returned as the
  // error.
  auto checked = provider::unwrap_ok_envelope(std::move(*reply));
  if (!checked) return core::fail(checked.error());
  // A reply without `files` yields an empty array. A `files` value of any other type is copied as
  // it is.
  const Json* files = core::find_key(*checked, "files");
  return Json{{"success", true}, {"files", files ? *files : Json::array()}};
}

}  // namespace talmosk::chat
