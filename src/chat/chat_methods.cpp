/*
 * Writes memos and exported transcripts as Markdown under chat-output/<thread>/ of the project,
 * runs the two action tools that reuse those writers, lists the files under chat-output and
 * proposals, and hands raw reply text to the proposal capture. Every memo and transcript path goes
 * through write_chat_output, which validates both segments before joining them and writes
 * atomically. Action-tool failures come back as ok:false answers, while the direct save and export
 * methods return errors.
 */
#include "chat/chat_methods.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "chapters/chapter_storage_params.hpp"
#include "chat/catalogues.hpp"
#include "chat/chat_ids.hpp"
#include "chat_harness/proposal_capture.hpp"
#include "core/not_available.hpp"
#include "core/unicode.hpp"
#include "project_host/files/project_writes.hpp"
#include "project_host/guard/path_guard.hpp"
#include "runtime/method_names.hpp"

namespace talmosk::chat::worker {
namespace {

using backend_worker::MethodCall;
using core::Json;

constexpr std::string_view kChatOutputFolder = "chat-output";
constexpr std::array<std::string_view, 2> kOutputFolders = {"chat-output", "proposals"};

std::string memo_file_name(std::string_view filename) {
  std::string name(filename);
  // Adds the extension only when missing: "notes" becomes "notes.md", and "notes.md" stays as is.
  if (!name.ends_with(".md")) name.append(".md");
  return name;
}

// Writes `markdown` to chat-output/<thread>/<name> and answers its path.
core::Result<Json> write_chat_output(std::string_view project_path, std::string_view thread_id, std::string_view name,
                                     std::string_view markdown) {
  // Both segments are checked before the path is joined, so neither can contain '/' or be "." or
  // "..", which keeps the file inside chat-output/<thread>/.
  if (auto safe = validate_safe_filename_segment(thread_id, "Thread id"); !safe) return core::fail(safe.error());
  if (auto safe = validate_safe_filename_segment(name, "Memo filename"); !safe) return core::fail(safe.error());
  const std::string relative = std::string(kChatOutputFolder) + "/" + std::string(thread_id) + "/" + std::string(name);
  auto written = project_host::write_project_file_atomic(project_path, relative, markdown, false);
  if (!written) return core::fail(project_host::display_project_path_error(written.error()));
  return Json{{"ok", true}, {"relativePath", relative}};
}

std::string text_member(const Json& payload, std::string_view key) { return core::string_at(payload, key).value_or(""); }

core::Result<Json> save_memo_from(const Json& context) {
  auto project = chapters::project_path_param(context);
  if (!project) return core::fail(project.error());
  const std::string filename = text_member(context, "filename");
  if (auto safe = validate_safe_filename_segment(filename, "Memo filename"); !safe) return core::fail(safe.error());
  std::string content = text_member(context, "content");
  // The title becomes a heading only when it is given and the content does not already open with
  // '#'; an absent title leaves the content untouched.
  if (const auto title = core::string_at(context, "title"); title && !content.starts_with("#")) {
    content = "# " + *title + "\n\n" + content;
  }
  return write_chat_output(*project, text_member(context, "threadId"), memo_file_name(filename), content);
}

core::Result<Json> export_transcript_from(const Json& context) {
  auto project = chapters::project_path_param(context);
  if (!project) return core::fail(project.error());
  const std::string title = text_member(context, "title");
  const Json* messages = core::find_key(context, "messages");
  return write_chat_output(*project, text_member(context, "threadId"), transcript_file_name(title),
                           render_transcript_markdown(title, messages ? *messages : Json::array()));
}

// A tool failure is an answer the page shows, not a protocol error.
Json tool_failure(std::string message) { return Json{{"ok", false}, {"message", std::move(message)}}; }

}  // namespace

std::string transcript_file_name(std::string_view title) {
  std::string name;
  // Example: "Hello, World!" keeps "hello", turns ", " into one '-', keeps "world", and the '-'
  // from '!' is trimmed, giving "hello-world.md"; leading punctuation adds nothing while the name
  // is empty.
  for (const char c : title) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      name.push_back(core::to_lower_ascii(c));
    } else if (!name.empty() && name.back() != '-') {
      name.push_back('-');
    }
    // The check runs after each character, so the name stops at 80 bytes before trailing '-' are
    // removed.
    if (name.size() >= 80) break;
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) name = "transcript";
  return name + ".md";
}

std::string render_transcript_markdown(std::string_view title, const Json& messages) {
  std::string markdown = "# " + std::string(title.empty() ? "Transcript" : title) + "\n";
  if (!messages.is_array()) return markdown;
  for (const Json& message : messages) {
    const std::string role = text_member(message, "role");
    // Known roles are capitalised; any other role, even an empty one, is written as given.
    markdown.append("\n## ").append(role == "assistant" ? "Assistant" : role == "user" ? "User" : role).append("\n\n");
    markdown.append(text_member(message, "content")).append("\n");
  }
  return markdown;
}

core::Result<Json> chat_save_memo(MethodCall&, const Json& payload) { return save_memo_from(payload); }

core::Result<Json> chat_export_transcript(MethodCall&, const Json& payload) { return export_transcript_from(payload); }

core::Result<Json> chat_execute_action_tool(MethodCall&, const Json& payload) {
  const std::string tool = text_member(payload, "tool");
  const Json* context = core::find_key(payload, "context");
  const Json empty = Json::object();
  // A missing or non-object context is replaced by an empty object, so the tools still receive an
  // object to read members from.
  const Json& tool_context = context && context->is_object() ? *context : empty;
  core::Result<Json> done = tool == "save_chat_memo"      ? save_memo_from(tool_context)
                            : tool == "export_transcript" ? export_transcript_from(tool_context)
                                                          : core::Result<Json>(tool_failure(core::not_available_text(tool)));
  // Any error from the memo or transcript writer becomes an ok:false answer carrying its text, so
  // this method itself never returns a failed result.
  if (!done) return tool_failure(done.error());
  return done;
}

core::Result<Json> chat_list_output_files(MethodCall&, const Json& payload) {
  auto project = chapters::project_path_param(payload);
  // Failures here answer with an "error" key instead of the "message" key that tool failures use.
  if (!project) return Json{{"ok", false}, {"error", project.error()}};
  std::vector<std::string> files;
  for (const std::string_view folder : kOutputFolders) {
    auto root = project_host::resolve_project_path_or_text(*project, folder);
    if (!root) return Json{{"ok", false}, {"error", root.error()}};
    std::error_code error;
    namespace fs = std::filesystem;
    // A folder that does not exist yet, or cannot be checked, is skipped rather than reported.
    if (!fs::is_directory(*root, error)) continue;
    // An iteration error ends the walk of that folder quietly, keeping the files found so far.
    for (fs::recursive_directory_iterator it(*root, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      // Paths are made relative to the project and written with '/' separators, such as
      // "chat-output/t1/notes.md".
      files.push_back(fs::relative(it->path(), *project, error).generic_string());
    }
  }
  // Sorted so the answer does not depend on directory enumeration order.
  std::sort(files.begin(), files.end());
  Json listed = Json::array();
  for (const std::string& file : files) listed.push_back(Json{{"relativePath", file}});
  return Json{{"ok", true}, {"files", std::move(listed)}};
}

core::Result<Json> chat_parse_proposals_from_text(MethodCall&, const Json& payload) {
  return chat_harness::capture_proposals_from_reply(text_member(payload, "rawText"), false);
}

void register_worker_methods() {
  // The array size must match the number of entries whenever a method is added.
  static constexpr std::array<backend_worker::WorkerMethod, 8> kMethods = {{
      {runtime::worker_methods::kChatSaveMemo, chat_save_memo},
      {runtime::worker_methods::kChatExportTranscript, chat_export_transcript},
      {runtime::worker_methods::kChatExecuteActionTool, chat_execute_action_tool},
      {runtime::worker_methods::kChatListOutputFiles, chat_list_output_files},
      {runtime::worker_methods::kChatParseProposalsFromText, chat_parse_proposals_from_text},
      {runtime::worker_methods::kChatListConsultTemplates, chat_list_consult_templates},
      {runtime::worker_methods::kChatListSkillCatalog, chat_list_skill_catalog},
      {runtime::worker_methods::kChatListFileCatalog, chat_list_file_catalog},
  }};
  backend_worker::register_worker_methods(kMethods);
}

}  // namespace talmosk::chat::worker
