/*
 * Maps a project document's file name to its default document. It also reads a document from disk,
 * falling back to that default when the text is missing, blank or fails to parse.
 */
#include "projects/project_file_defaults.hpp"

#include <array>

#include "core/unicode.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/read_tool_tables.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

// These five documents default to an empty array. Matching is by exact name, so "Terms.json" gets
// the empty object.
constexpr std::array<std::string_view, 5> kDefaultListDocuments{
    "terms.json", "chapters.json", "summaries.json", "characters.json", "decision-ledger.json"};

}  // namespace

Json world_bible_workspace_template() { return project_read_tools::default_world_bible_template(); }

Json style_bible_template() { return project_read_tools::default_style_bible_template(); }

Json project_file_default_document(std::string_view file_name) {
  for (std::string_view list_document : kDefaultListDocuments) {
    if (file_name == list_document) return Json::array();
  }
  if (file_name == "world-bible.json") return world_bible_workspace_template();
  if (file_name == "style-bible.json") return style_bible_template();
  return Json::object();
}

Json read_project_file_or_default(std::string_view project_path, std::string_view file_name) {
  auto text = project_host::resolve_project_path_text(project_path, file_name);
  // A path-guard refusal, a missing file or whitespace-only text each give the default without an
  // attempt to parse.
  if (!text || core::is_blank(*text)) return project_file_default_document(file_name);
  auto parsed = project_host::parse_project_json_text(file_name, *text);
  if (!parsed) return project_file_default_document(file_name);
  return std::move(*parsed);
}

}  // namespace talmosk::projects
