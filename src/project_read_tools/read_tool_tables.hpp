// The read tools' fixed tables, kept as JSON files in data/ and compiled into
// the program: one row per manifest tool (section name, heading, priority,
// inclusion rule, dropped reason, extra fields, whether it is cached), the
// agent tool table and the catalogue shown to the model, the Style Bible
// section fields with their aliases, the World Bible entry types with their
// aliases, and the default Style Bible template.
//
// Each table is read once, on first use, into an immutable value that lives
// for the process; every function may be called from any thread. Damaged
// embedded data is a build defect: it ends the process with a log line.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::project_read_tools {

// One manifest tool's section constants.
struct ManifestToolRow {
  std::string tool;
  std::string section_name;
  std::string heading;
  int priority = 0;
  bool always_included = false;         // else: included when the text is not empty (and not the notice)
  std::optional<std::string> notice;    // a text that stands for "nothing found"
  std::optional<std::string> dropped_reason;  // passed when the inclusion condition fails
  bool carries_discovered_chapter_ids = false;
  bool carries_discovered_entry_ids = false;
  bool carries_chapter_context_count = false;
  bool carries_retrieval_score = false;
  bool carries_retrieval_discoveries = false;
  bool cached = true;
};

const std::vector<ManifestToolRow>& manifest_tool_rows();
// The row of exactly this name (byte for byte), or null.
const ManifestToolRow* find_manifest_tool_row(std::string_view tool);

// `AgentReadToolSpec`: an agent tool name accepted by the executor, the
// manifest tool serving it ("__name__" for the scope-answered ones) and the
// cap of its text in characters.
struct AgentReadToolSpec {
  std::string name;
  std::string manifest_tool;
  std::size_t cap = 0;
};

const std::vector<AgentReadToolSpec>& agent_read_tool_table();
const AgentReadToolSpec* find_agent_read_tool(std::string_view name);

// The catalogue of (name, description) pairs the model is shown.
struct AgentReadToolCatalogueEntry {
  std::string name;
  std::string description;
};
const std::vector<AgentReadToolCatalogueEntry>& agent_read_tool_catalogue();

// The catalogue as the system prompt lists it: one "- <name>: <description>"
// line per entry, joined with line feeds (no header, no final line feed).
std::string render_agent_read_tool_catalogue();

// The tools a provider request declares so the model can call them: one
// object {name, description, inputSchema} per agent tool the executor
// accepts, in the executor's order. The description is the catalogue's for
// that name (the executor row's own where the catalogue lists none); the
// schema describes exactly the arguments the executor reads.
const core::Json& agent_read_tool_definitions();

// A Style Bible field id: text or list, whether the section list names it,
// and the other names `read_style_section` accepts for it.
struct StyleSectionField {
  std::string field;
  bool is_list = false;
  bool listed = false;
  std::vector<std::string> aliases;
};
const std::vector<StyleSectionField>& style_section_fields();

// The 29 World Bible entry type ids in order, and the alias table.
const std::vector<std::string>& world_entry_type_ids();
const std::map<std::string, std::string, std::less<>>& world_entry_type_aliases();

// The default Style Bible template, parsed.
const core::Json& default_style_bible_template();

// The World Bible a new workspace starts from (the default workspace text as
// its prompt memory, no entries, no change records), parsed.
const core::Json& default_world_bible_template();

// The template texts a writer replaces (the placeholder phrases and the
// custom-style template's sections, "{target}" standing for the project's
// target language), parsed.
const core::Json& prompt_template_texts();

}  // namespace talmosk::project_read_tools
