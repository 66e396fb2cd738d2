/*
 * Maps each manifest tool name to a body function and turns what a body returns into a manifest
 * section shaped by that tool's row in the section table. execute_manifest_read_tool takes a
 * call's "tool" and optional "args", requires both a body here and a row in the table, runs the
 * body on the batch input and hands its ToolText to build_tool_section. That section's inclusion,
 * dropped reason and extra fields come from row flags, so extras a body fills but its row does not
 * carry never reach the section.
 */
#include "project_read_tools/manifest_tools.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "project_read_tools/attach_tools.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/search_tools.hpp"

namespace talmosk::project_read_tools {
namespace {

// Pairs a tool name with its body; names are looked up by a linear scan over kBodies.
struct BodyRow {
  std::string_view tool;
  ManifestToolBody body;
};

// The code half of the section table in data/manifest_tools.json: one body
// per row, matched by name.
constexpr std::array<BodyRow, 21> kBodies{{
    {"attach_outline", attach_outline},
    {"attach_chapters", attach_chapters},
    {"attach_glossary", attach_glossary},
    {"attach_characters", attach_characters},
    {"attach_style_bible", attach_style_bible},
    {"attach_world_bible_summary", attach_world_bible_summary},
    {"attach_world_entities_for_chapters", attach_world_entities_for_chapters},
    {"attach_compact_memory", attach_compact_memory},
    {"attach_revision_memory", attach_revision_memory},
    {"attach_project_snapshot", attach_project_snapshot},
    {"attach_batch_policy_hints", attach_batch_policy_hints},
    {"attach_run_trace", attach_run_trace},
    {"attach_review_issues", attach_review_issues},
    {"attach_batch_queue", attach_batch_queue},
    {"attach_proposal_index", attach_proposal_index},
    {"list_pending_world_proposals", list_pending_world_proposals},
    {"search_chapters", search_chapters},
    {"search_world_lore", search_world_lore},
    {"search_decision_ledger", search_decision_ledger},
    {"search_project_corpus", search_project_corpus},
    {"resolve_chapter_attach", resolve_chapter_attach},
}};

// Logs and calls std::abort when the table has no row, so build_tool_section with an unknown name
// ends the process; execute_manifest_read_tool checks the row first and so never gets here with a
// missing row.
const ManifestToolRow& row_of(std::string_view tool) {
  const ManifestToolRow* row = find_manifest_tool_row(tool);
  if (!row) {
    core::log_line("manifest tool " + std::string(tool) + " has no row in the section table");
    std::abort();
  }
  return *row;
}

// Copies only the fields whose carries_ flag is set and leaves every other field of the result
// default-constructed; list fields are moved out of the by-value argument.
SectionExtras carried_extras(const ManifestToolRow& row, SectionExtras extras) {
  SectionExtras out;
  if (row.carries_discovered_chapter_ids) out.discovered_chapter_ids = std::move(extras.discovered_chapter_ids);
  if (row.carries_discovered_entry_ids) out.discovered_entry_ids = std::move(extras.discovered_entry_ids);
  if (row.carries_chapter_context_count) out.chapter_context_count = extras.chapter_context_count;
  if (row.carries_retrieval_score) out.retrieval_score = extras.retrieval_score;
  if (row.carries_retrieval_discoveries) out.retrieval_discoveries = std::move(extras.retrieval_discoveries);
  return out;
}

}  // namespace

// First exact, case-sensitive match over the 21 rows; an unknown name gives nullptr rather than
// failing.
ManifestToolBody find_manifest_tool_body(std::string_view tool) {
  for (const BodyRow& row : kBodies) {
    if (row.tool == tool) return row.body;
  }
  return nullptr;
}

ContextManifestSection build_tool_section(std::string_view tool, ToolText output) {
  const ManifestToolRow& row = row_of(tool);
  // Text equal to the row's notice counts as no content, so a body that returns only its notice
  // (for example a "nothing found" line) gives a section that is excluded unless the row is always
  // included.
  const bool has_content = !core::is_blank(output.text) && (!row.notice || output.text != *row.notice);
  const bool include = row.always_included || has_content;
  std::optional<std::string> reason;
  // A reason is set only for a dropped section; always-included rows never get one, even with
  // blank text.
  if (!row.always_included && !has_content) reason = row.dropped_reason;
  return make_manifest_section(row.tool, row.section_name, row.heading, output.text, row.priority, include,
                               std::move(reason), carried_extras(row, std::move(output.extras)));
}

std::optional<ContextManifestSection> execute_manifest_read_tool(const core::Json& call,
                                                                 const ReadToolsBatchInput& input) {
  const core::Json* tool_member = core::find_key(call, "tool");
  // A call without a string "tool" member yields no section instead of an error.
  if (!tool_member || !tool_member->is_string()) return std::nullopt;
  const std::string& tool = tool_member->get_ref<const std::string&>();
  const ManifestToolBody body = find_manifest_tool_body(tool);
  if (!body || !find_manifest_tool_row(tool)) return std::nullopt;
  const core::Json* args_member = core::find_key(call, "args");
  // A missing "args" member becomes an empty object, so bodies can always read args as an object.
  const core::Json args = args_member ? *args_member : core::Json::object();
  return build_tool_section(tool, body(args, input));
}

}  // namespace talmosk::project_read_tools
