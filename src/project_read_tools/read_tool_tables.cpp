/*
 * Loads the read tools' fixed tables from JSON files compiled into the program. Each file is found
 * by path in the asset table, Brotli-decompressed and parsed, and any failure logs the file and
 * the reason and then aborts. Every public accessor builds its value once inside a function-local
 * static, so the first call pays the decoding and later calls get the same object; C++ runs that
 * initialisation once even when first calls race. The executor table, the catalogue and the tool
 * definitions all read one shared decode of the agent tool document.
 */
#include "project_read_tools/read_tool_tables.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/brotli.hpp"
#include "core/log.hpp"
#include "core/embedded_assets.hpp"
#include "world_bible/world_entry_rules.hpp"

// Generated at build time from data/ (cmake/EmbedAssets.cmake).
namespace talmosk::core {
const AssetTable& project_read_tools_data();
}

namespace talmosk::project_read_tools {
namespace {

// Never returns, so each caller can go on after a failed check as if the value were present; the
// log line names the file and the reason before the abort.
[[noreturn]] void broken_table(std::string_view file, std::string_view why) {
  core::log_line("read tool table " + std::string(file) + " is unusable: " + std::string(why));
  std::abort();
}

// Asset paths carry a leading slash, so "agent_tools.json" is looked up as "/agent_tools.json".
// The linear search runs once per document because every caller sits inside a static initialiser.
core::Json load_document(std::string_view file) {
  const core::AssetTable& table = core::project_read_tools_data();
  const std::string path = "/" + std::string(file);
  const auto row = std::find_if(table.files.begin(), table.files.end(),
                                [&](const core::EmbeddedAsset& asset) { return asset.path == path; });
  if (row == table.files.end()) broken_table(file, "not embedded");
  auto bytes = core::brotli_decompress(row->brotli, row->size);
  if (!bytes) broken_table(file, bytes.error());
  auto parsed = core::parse_json(*bytes);
  if (!parsed) broken_table(file, parsed.error());
  return std::move(*parsed);
}

// Required string member: when core::string_at yields nothing, the process aborts with the key
// named, so rows never hold a silent empty default for these fields.
std::string text_at(const core::Json& row, std::string_view key, std::string_view file) {
  auto value = core::string_at(row, key);
  if (!value) broken_table(file, "a row lacks " + std::string(key));
  return *value;
}

// Optional members pass through as absent instead of aborting.
std::optional<std::string> optional_text_at(const core::Json& row, std::string_view key) {
  return core::string_at(row, key);
}

ManifestToolRow read_manifest_row(const core::Json& row) {
  constexpr std::string_view kFile = "manifest_tools.json";
  ManifestToolRow out;
  out.tool = text_at(row, "tool", kFile);
  out.section_name = text_at(row, "sectionName", kFile);
  out.heading = text_at(row, "heading", kFile);
  // A missing priority reads as 0.
  out.priority = static_cast<int>(core::i64_at(row, "priority").value_or(0));
  const std::string included_when = text_at(row, "includedWhen", kFile);
  // Only the two words "always" and "text" are accepted; any other value, including a different
  // case, aborts.
  if (included_when != "always" && included_when != "text") broken_table(kFile, "includedWhen " + included_when);
  out.always_included = included_when == "always";
  out.notice = optional_text_at(row, "notice");
  out.dropped_reason = optional_text_at(row, "droppedReason");
  // A missing "extras" member means no extra fields. A non-string element becomes "" and so aborts
  // as an unknown extra.
  for (const core::Json& extra : row.value("extras", core::Json::array())) {
    const std::string name = extra.is_string() ? extra.get<std::string>() : "";
    if (name == "discoveredChapterIds") out.carries_discovered_chapter_ids = true;
    else if (name == "discoveredEntryIds") out.carries_discovered_entry_ids = true;
    else if (name == "chapterContextCount") out.carries_chapter_context_count = true;
    else if (name == "retrievalScore") out.carries_retrieval_score = true;
    else if (name == "retrievalDiscoveries") out.carries_retrieval_discoveries = true;
    else broken_table(kFile, "unknown extra field " + name);
  }
  // A row without "cached" is cached.
  out.cached = core::bool_at(row, "cached").value_or(true);
  return out;
}

const core::Json& agent_tool_document() {
  static const core::Json document = load_document("agent_tools.json");
  return document;
}

const core::Json& world_type_alias_document() {
  static const core::Json document = load_document("world_entry_type_aliases.json");
  return document;
}

}  // namespace

// Rows keep the file's order; find_manifest_tool_row scans them in this order.
const std::vector<ManifestToolRow>& manifest_tool_rows() {
  static const std::vector<ManifestToolRow> rows = [] {
    std::vector<ManifestToolRow> out;
    for (const core::Json& row : load_document("manifest_tools.json")) out.push_back(read_manifest_row(row));
    return out;
  }();
  return rows;
}

// Linear scan; if the table named a tool twice, the first row would win.
const ManifestToolRow* find_manifest_tool_row(std::string_view tool) {
  for (const ManifestToolRow& row : manifest_tool_rows()) {
    if (row.tool == tool) return &row;
  }
  return nullptr;
}

const std::vector<AgentReadToolSpec>& agent_read_tool_table() {
  static const std::vector<AgentReadToolSpec> rows = [] {
    constexpr std::string_view kFile = "agent_tools.json";
    std::vector<AgentReadToolSpec> out;
    for (const core::Json& row : agent_tool_document().at("executor")) {
      const auto cap = core::i64_at(row, "cap");
      // A missing, zero or negative cap aborts, so the cast below only sees positive values.
      if (!cap || *cap <= 0) broken_table(kFile, "a row lacks its cap");
      out.push_back({text_at(row, "name", kFile), text_at(row, "manifestTool", kFile), static_cast<std::size_t>(*cap)});
    }
    return out;
  }();
  return rows;
}

const AgentReadToolSpec* find_agent_read_tool(std::string_view name) {
  for (const AgentReadToolSpec& row : agent_read_tool_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const std::vector<AgentReadToolCatalogueEntry>& agent_read_tool_catalogue() {
  static const std::vector<AgentReadToolCatalogueEntry> rows = [] {
    constexpr std::string_view kFile = "agent_tools.json";
    std::vector<AgentReadToolCatalogueEntry> out;
    for (const core::Json& row : agent_tool_document().at("catalogue")) {
      out.push_back({text_at(row, "name", kFile), text_at(row, "description", kFile)});
    }
    return out;
  }();
  return rows;
}

// Two entries ("a", "x") and ("b", "y") render as "- a: x\n- b: y", with the separator added only
// before the second and later lines.
std::string render_agent_read_tool_catalogue() {
  std::string out;
  for (const AgentReadToolCatalogueEntry& entry : agent_read_tool_catalogue()) {
    if (!out.empty()) out += '\n';
    out += "- " + entry.name + ": " + entry.description;
  }
  return out;
}

const core::Json& agent_read_tool_definitions() {
  static const core::Json definitions = [] {
    constexpr std::string_view kFile = "agent_tools.json";
    core::Json out = core::Json::array();
    for (const core::Json& row : agent_tool_document().at("executor")) {
      const std::string name = text_at(row, "name", kFile);
      // Starts from the executor row's own description. Any catalogue entry with the same name
      // replaces it; the loop does not stop, so the last match wins.
      std::optional<std::string> description = core::string_at(row, "description");
      for (const AgentReadToolCatalogueEntry& entry : agent_read_tool_catalogue()) {
        if (entry.name == name) description = entry.description;
      }
      const core::Json* schema = core::find_key(row, "inputSchema");
      // A row aborts unless it ends with some description and an object schema; the schema is
      // copied as it stands.
      if (!description || schema == nullptr || !schema->is_object()) broken_table(kFile, "a row lacks its description or schema");
      out.push_back(core::Json{{"name", name}, {"description", *description}, {"inputSchema", *schema}});
    }
    return out;
  }();
  return definitions;
}

const std::vector<StyleSectionField>& style_section_fields() {
  static const std::vector<StyleSectionField> rows = [] {
    constexpr std::string_view kFile = "style_sections.json";
    std::vector<StyleSectionField> out;
    for (const core::Json& row : load_document(kFile)) {
      StyleSectionField field;
      field.field = text_at(row, "field", kFile);
      // Only the exact kind "list" makes a list field; every other kind is read as text.
      field.is_list = text_at(row, "kind", kFile) == "list";
      // A missing "listed" member reads as false; a missing "aliases" member means no aliases.
      field.listed = core::bool_at(row, "listed").value_or(false);
      for (const core::Json& alias : row.value("aliases", core::Json::array())) field.aliases.push_back(alias.get<std::string>());
      out.push_back(std::move(field));
    }
    return out;
  }();
  return rows;
}

const std::vector<std::string>& world_entry_type_ids() {
  return world_bible::world_entry_type_words();
}

const std::map<std::string, std::string, std::less<>>& world_entry_type_aliases() {
  static const std::map<std::string, std::string, std::less<>> aliases = [] {
    std::map<std::string, std::string, std::less<>> out;
    // The "aliases" object maps each alias to a type id. std::less<> lets callers look up a
    // string_view without building a std::string.
    for (const auto& [alias, id] : world_type_alias_document().at("aliases").items()) out.emplace(alias, id.get<std::string>());
    return out;
  }();
  return aliases;
}

const core::Json& default_style_bible_template() {
  static const core::Json document = load_document("style_bible_template.json");
  return document;
}

const core::Json& default_world_bible_template() {
  static const core::Json document = load_document("world_bible_template.json");
  return document;
}

// Parsed once like the templates above; the texts stay as JSON for callers to pick from.
const core::Json& prompt_template_texts() {
  static const core::Json document = load_document("prompt_templates.json");
  return document;
}

}  // namespace talmosk::project_read_tools
