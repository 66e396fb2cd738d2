/*
 * Turns one batch's JSON argument object into the ReadToolsBatchInput record that every read tool
 * of the batch reads. parse_read_tools_batch_input only checks that "scope" exists, converts it
 * with project_read_scope_from_json, and hands the result to read_tools_batch_input_over, which
 * fills every other member. Callers that already hold a loaded scope call
 * read_tools_batch_input_over directly.
 */
#include "project_read_tools/batch_input.hpp"

#include "core/unicode.hpp"

namespace talmosk::project_read_tools {
namespace {

std::optional<std::string> optional_string(const core::Json& record, std::string_view key) {
  return core::string_at(record, key);
}

// "projectPath" wins; "project_path" is read only when string_at yields nothing for the camel-case
// key. With neither, the path is the empty string.
std::string scope_project_path(const core::Json& scope) {
  auto path = core::string_at(scope, "projectPath");
  if (!path) path = core::string_at(scope, "project_path");
  return path ? std::string(core::trim_white_space(*path)) : std::string();
}

}  // namespace

// Example: [" a ", 3, "  ", "a"] gives ["a", "a"]: the number and the blank are dropped, and the
// repeat is kept.
std::vector<std::string> trimmed_string_list(const core::Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const core::Json& item : value) {
    if (!item.is_string()) continue;
    // Trims a view of the stored string; emplace_back then copies only the trimmed slice.
    const std::string_view trimmed = core::trim_white_space(item.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

core::Result<ReadToolsBatchInput> parse_read_tools_batch_input(const core::Json& arguments) {
  const core::Json* scope = core::find_key(arguments, "scope");
  if (!scope) return core::fail("scope is required");
  return read_tools_batch_input_over(project_read_scope_from_json(*scope), arguments);
}

ReadToolsBatchInput read_tools_batch_input_over(ProjectReadScope scope, const core::Json& arguments) {
  const core::Json* context_member = core::find_key(arguments, "context");
  // Once "context" exists, even as null or a non-object, the top level is never consulted for
  // context keys, so each context member keeps its default.
  const core::Json& context = context_member ? *context_member : arguments;

  ReadToolsBatchInput input;
  // Must run before scope.document is moved into input.scope on the next line.
  input.project_path = scope_project_path(scope.document);
  input.scope = std::move(scope.document);
  input.chapters = std::move(scope.chapters);
  // "operational" always comes from the top level, never from the context object.
  input.operational = core::copy_key_or(arguments, "operational", core::Json::object());
  input.user_message = optional_string(context, "userMessage").value_or("");
  // Left empty when the key is absent, and also when the value is not an array.
  if (const core::Json* ids = core::find_key(context, "contextChapterIds")) input.context_chapter_ids = trimmed_string_list(*ids);
  input.chapter_source_versions = core::copy_key_or(context, "chapterSourceVersions", core::Json::object());
  input.read_budget = core::copy_key_or(context, "readBudget", core::Json::object());
  if (const core::Json* ids = core::find_key(context, "reviewIssueIds")) input.review_issue_ids = trimmed_string_list(*ids);
  input.attach_run_id = optional_string(context, "attachRunId");
  input.outline_chapter_id = optional_string(context, "outlineChapterId");
  if (const core::Json* attachment = core::find_key(context, "attachment")) input.attachment = *attachment;
  return input;
}

}  // namespace talmosk::project_read_tools
