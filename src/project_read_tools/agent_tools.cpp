/*
 * Runs one consult read tool call given as JSON and turns its outcome into a ReadToolExecution
 * record, then serializes such records. execute_consult_read_tool_call finds the tool row and
 * checks the arguments with check_args. It then sends list_chapters, read_style_section and
 * read_world_entries through from_scope_text, search_corpus through run_search_corpus, and every
 * other tool through manifest_call_for and the cached manifest executor. Each path ends in
 * failed_read_tool_execution or included_read_tool_execution, with included text cut at the row's
 * cap by truncate_tool_text. Nothing is kept between calls.
 */
#include "project_read_tools/agent_tools.hpp"

#include <utility>

#include "core/unicode.hpp"
#include "project_read_tools/corpus_search.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/record_fields.hpp"
#include "project_read_tools/result_cache.hpp"
#include "project_read_tools/scope_agent_tools.hpp"

namespace talmosk::project_read_tools {
namespace {

using core::Json;

// The mark is added after the cut, so a truncated text runs past the cap by the mark's own
// characters.
constexpr std::string_view kTruncationMark = "\n…[truncated]";

// Returns the first failing rule's message, or nullopt when the args pass. Only search_corpus,
// read_chapter and read_memory_summary have rules, so any other name passes here. An absent or
// non-string "field" and an absent "chapterIds" are not refused.
std::optional<std::string> check_args(std::string_view name, const Json& args) {
  if (name == "search_corpus") {
    // The query must be a string and must not be only white space.
    if (core::is_blank(string_field(args, "query")) || !core::string_at(args, "query")) return "args.query is required";
  } else if (name == "read_chapter") {
    if (!core::string_at(args, "chapterId") || core::is_blank(string_field(args, "chapterId"))) {
      return "args.chapterId is required";
    }
    if (const Json* field = core::find_key(args, "field"); field && field->is_string()) {
      const std::string& value = field->get_ref<const std::string&>();
      if (value != "source" && value != "translated" && value != "both") {
        return "args.field must be one of: source, translated, both";
      }
    }
  } else if (name == "read_memory_summary") {
    if (const Json* ids = core::find_key(args, "chapterIds"); ids && !ids->is_array()) {
      return "args.chapterIds must be an array";
    }
  }
  return std::nullopt;
}

// Builds the {"tool","args"} object the result cache runs. read_chapter's single chapterId becomes
// a one-element, trimmed chapterIds list. read_memory_summary passes chapterIds only when the
// trimmed list is non-empty. Any other tool gets empty args.
Json manifest_call_for(const AgentReadToolSpec& row, const Json& args) {
  Json manifest_args = Json::object();
  if (row.name == "read_chapter") {
    manifest_args["chapterIds"] = Json::array({std::string(core::trim_white_space(string_field(args, "chapterId")))});
    const std::string_view field = core::trim_white_space(string_field(args, "field"));
    if (field == "source" || field == "translated" || field == "both") manifest_args["field"] = std::string(field);
  } else if (row.name == "read_memory_summary") {
    std::vector<std::string> ids = trimmed_string_list(core::copy_key(args, "chapterIds"));
    if (!ids.empty()) manifest_args["chapterIds"] = std::move(ids);
  }
  return Json{{"tool", row.manifest_tool}, {"args", std::move(manifest_args)}};
}

// A failed scope lookup is recorded as invalid_args, with the scope function's own message as the
// text.
ReadToolExecution from_scope_text(const AgentReadToolSpec& row, const core::Result<std::string>& text) {
  if (!text) return failed_read_tool_execution(row.name, "invalid_args", text.error());
  TruncatedText cut = truncate_tool_text(*text, row.cap);
  return included_read_tool_execution(row.name, std::move(cut.text), cut.truncated, std::nullopt, std::nullopt,
                                      std::nullopt);
}

// The search runs straight over input.chapters and bypasses the cache, so cache_hit stays unset.
// chunkCount is at least the number of discovered ids, and at least 1 once any characters were
// packed. For example, 0 ids with 500 packed characters gives 1, and 3 ids gives 3.
ReadToolExecution run_search_corpus(const AgentReadToolSpec& row, const Json& args, const ReadToolsBatchInput& input) {
  const std::string query(core::trim_white_space(string_field(args, "query")));
  ContextManifestSection section = render_project_corpus_search(input.chapters, query);
  const std::vector<std::string> ids = section.discovered_chapter_ids.value_or(std::vector<std::string>());
  const std::uint64_t packed = section.char_count;
  Json pass{{"chapterIds", ids},
            {"chunkCount", std::max<std::uint64_t>(ids.size(), packed > 0 ? 1 : 0)},
            {"packedChars", packed},
            {"pass", 1},
            {"query", query},
            {"toolName", "search_corpus"}};
  return execution_from_manifest_section(row.name, row.cap, section, std::nullopt, std::move(pass));
}

}  // namespace

// Both the count and the cut are in code points, not bytes. For example, cap 3 on "héllo" keeps
// "hél" plus the mark.
TruncatedText truncate_tool_text(std::string_view text, std::size_t cap) {
  if (core::code_point_count(text) <= cap) return {std::string(text), false};
  return {std::string(core::prefix_code_points(text, cap)) + std::string(kTruncationMark), true};
}

ReadToolExecution failed_read_tool_execution(std::string name, std::string reason, std::string text) {
  ReadToolExecution execution;
  execution.name = std::move(name);
  execution.dropped_reason = std::move(reason);
  execution.text = std::move(text);
  return execution;
}

// The record is marked ok and included. dropped_reason may still carry a note from the section.
ReadToolExecution included_read_tool_execution(std::string name, std::string text, bool truncated,
                                               std::optional<std::string> dropped_reason,
                                               std::optional<bool> cache_hit,
                                               std::optional<core::Json> retrieval_pass) {
  ReadToolExecution execution;
  execution.name = std::move(name);
  execution.ok = true;
  execution.included = true;
  // This must run before the move on the next line, or it would count the moved-from string.
  // Because it counts the final text, a truncated text's count includes the mark.
  execution.char_count = core::code_point_count(text);
  execution.text = std::move(text);
  execution.truncated = truncated;
  execution.dropped_reason = std::move(dropped_reason);
  execution.cache_hit = cache_hit;
  execution.retrieval_pass = std::move(retrieval_pass);
  return execution;
}

// A missing or not-included section becomes a failed record. Its reason is the section's
// dropped_reason, or "empty" when there is none.
ReadToolExecution execution_from_manifest_section(std::string name, std::size_t cap,
                                                  const std::optional<ContextManifestSection>& section,
                                                  std::optional<bool> cache_hit,
                                                  std::optional<core::Json> retrieval_pass) {
  if (!section || !section->included) {
    std::string text = "Tool " + name + " returned no included content.";
    std::string reason = section && section->dropped_reason ? *section->dropped_reason : "empty";
    return failed_read_tool_execution(std::move(name), std::move(reason), std::move(text));
  }
  // The heading is joined before truncation, so it counts against the cap.
  std::string text = section->heading.empty() ? section->text : section->heading + "\n" + section->text;
  TruncatedText cut = truncate_tool_text(text, cap);
  return included_read_tool_execution(std::move(name), std::move(cut.text), cut.truncated, section->dropped_reason,
                                      cache_hit, std::move(retrieval_pass));
}

ReadToolExecution execute_consult_read_tool_call(const core::Json& call, const ReadToolsBatchInput& input) {
  const std::string name = core::string_at(call, "name").value_or("");
  const Json* args_member = core::find_key(call, "args");
  // Args are copied. A missing "args" becomes an empty object, so the checks below see only absent
  // keys.
  const Json args = args_member ? *args_member : Json::object();

  const AgentReadToolSpec* row = find_agent_read_tool(name);
  if (!row) return failed_read_tool_execution(name, "unknown_tool", "Unknown consult read tool: " + name);
  if (auto message = check_args(name, args)) {
    return failed_read_tool_execution(name, "invalid_args", "Invalid arguments for " + name + ": " + *message + ".");
  }

  if (name == "list_chapters") return from_scope_text(*row, list_chapters_text(input.chapters, scope_tool_arg(args, "query")));
  if (name == "read_style_section") return from_scope_text(*row, read_style_section_text(input.scope, scope_tool_arg(args, "section")));
  if (name == "read_world_entries") {
    return from_scope_text(*row, read_world_entries_text(input.scope, scope_tool_arg(args, "type"),
                                                          scope_tool_arg(args, "query")));
  }
  if (name == "search_corpus") return run_search_corpus(*row, args, input);

  // When the cached run fails, its error is discarded. Passing nullopt on the next line yields a
  // failed record with reason "empty" and the text "Tool <name> returned no included content."
  auto result = execute_cached_manifest_read_tool(manifest_call_for(*row, args), input);
  if (!result) return execution_from_manifest_section(name, row->cap, std::nullopt, std::nullopt, std::nullopt);
  return execution_from_manifest_section(name, row->cap, result->section, result->cache_hit, std::nullopt);
}

// name, ok, charCount, included, text and truncated are always written. retrieval_pass is a
// core::Json while the output is core::OrderedJson, so it crosses over by printing compact text
// and parsing it again.
core::OrderedJson serialize_read_tool_execution(const ReadToolExecution& execution) {
  core::OrderedJson out = core::OrderedJson::object();
  out["name"] = execution.name;
  out["ok"] = execution.ok;
  out["charCount"] = execution.char_count;
  out["included"] = execution.included;
  if (execution.dropped_reason) out["droppedReason"] = *execution.dropped_reason;
  out["text"] = execution.text;
  out["truncated"] = execution.truncated;
  if (execution.cache_hit) out["cacheHit"] = *execution.cache_hit;
  if (execution.retrieval_pass) out["retrievalPass"] = core::OrderedJson::parse(core::to_compact_json(*execution.retrieval_pass));
  return out;
}

}  // namespace talmosk::project_read_tools
