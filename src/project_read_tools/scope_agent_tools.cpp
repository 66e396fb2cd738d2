/*
 * Renders the text answers of the chapter list, Style Bible section and World Bible entry tools
 * over a loaded scope. The style and world tools answer a status catalogue when called without
 * arguments and a detail text otherwise; requested ids are resolved through the field table (ids
 * and aliases) and the world type table (ids, then lowercased aliases). Unknown ids come back as
 * failures whose message says how to list the valid ids, while empty results are successful
 * placeholder texts.
 */
#include "project_read_tools/scope_agent_tools.hpp"

#include "project_read_tools/prompt_templates.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

using core::Json;

// At most this many entries are listed per request, with no note of how many were left out.
constexpr std::size_t kListedWorldEntries = 40;
constexpr std::size_t kDescriptionCharacters = 160;

// Fields are searched in table order and the first whose id or any alias equals the name wins;
// matching is exact and case-sensitive.
const StyleSectionField* find_style_field(std::string_view name) {
  for (const StyleSectionField& field : style_section_fields()) {
    if (field.field == name) return &field;
    if (std::find(field.aliases.begin(), field.aliases.end(), name) != field.aliases.end()) return &field;
  }
  return nullptr;
}

// A row read without its texts (null) says by its flags whether they exist.
bool chapter_text_present(const Json& chapter, std::string_view text_key, std::string_view flag_key) {
  const Json* text = core::find_key(chapter, text_key);
  // A null or absent text means the row was read without texts, so the flag decides; a present
  // text decides alone, and a blank one counts as absent.
  if (text == nullptr || text->is_null()) return core::bool_at(chapter, flag_key) == true;
  return !core::is_blank(string_field(chapter, text_key));
}

std::string chapter_status(const Json& chapter) {
  // Translated takes precedence: a chapter with both texts is "translated", with neither "empty".
  if (chapter_text_present(chapter, "translated", "hasTranslated")) return "translated";
  if (chapter_text_present(chapter, "original", "hasSource")) return "source_only";
  return "empty";
}

}  // namespace

std::optional<std::string> scope_tool_arg(const Json& args, std::string_view key) {
  // Surrounding whitespace is trimmed, so "  " behaves like an omitted argument.
  const std::string_view value = core::trim_white_space(string_field(args, key));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::string list_chapters_text(const ScopeChapters& chapters, const std::optional<std::string>& query) {
  // The query is lowered once; titles are lowered per row but ids are compared as stored, so query
  // "CH" (lowered to "ch") matches id "ch-1" but not "CH-1" unless the title matches.
  const std::optional<std::string> q = query ? std::optional(core::to_lower_full(*query)) : std::nullopt;
  std::string text = "chapterId\tindex\ttitle\tstatus\n";
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const Json& chapter = chapters[i];
    const std::string_view id = string_field(chapter, "id");
    const std::string_view title = string_field(chapter, "title");
    if (q && !occurs_in(core::to_lower_full(title), *q) && !occurs_in(id, *q)) continue;
    // index is the 1-based position in the whole list, kept when earlier rows are filtered out.
    rows.push_back(std::string(id) + "\t" + std::to_string(i + 1) + "\t" + std::string(title) + "\t" +
                   chapter_status(chapter));
  }
  // The header line is always present, so no match yields just the header.
  return text + join_texts(rows, "\n");
}

std::string render_style_section(const Json& style_bible, std::string_view field_id,
                                 const ProjectLanguages& languages) {
  const StyleSectionField* field = find_style_field(field_id);
  // The value is looked up under field_id as given, not the resolved field id, so callers pass
  // field->field to reach the stored key.
  const Json* value = core::find_key(style_bible, field_id);
  if (!field || !value) return {};
  if (!field->is_list) {
    const std::string text = writer_text_for_prompt(string_value(*value));
    return text.empty() ? std::string() : field->field + ": " + text;
  }
  if (!value->is_array() || value->empty()) return {};
  std::vector<std::string> items;
  bool all_text = true;
  for (const Json& item : *value) {
    // all_text records whether every item was a string; items that style_rule_for_prompt reduces
    // to nothing are dropped.
    all_text = all_text && item.is_string();
    std::string kept = style_rule_for_prompt(string_value(item), languages);
    if (!kept.empty()) items.push_back(std::move(kept));
  }
  // Rules that are all template text say nothing yet: the section is empty.
  if (items.empty() && all_text) return {};
  return field->field + ":\n- " + join_texts(items, "\n- ");
}

std::string style_section_status_line(const Json& style_bible, std::string_view field_id) {
  // Rendered with no languages, since only emptiness and the shape of the text matter here.
  const std::string rendered = render_style_section(style_bible, field_id, {});
  std::string state = "set";
  if (rendered.empty()) {
    state = "empty";
  } else {
    // Any trimmed line starting "- " means rules: "tone:\n- Keep it short" gives rules, "tone:
    // calm" gives set.
    for (std::string_view line : text_lines(rendered)) {
      if (std::string_view(core::trim_white_space(line)).starts_with("- ")) {
        state = "rules";
        break;
      }
    }
  }
  return "- " + std::string(field_id) + ": " + state;
}

std::string render_style_section_list(const Json& style_bible) {
  std::vector<std::string> lines;
  // Only fields marked listed appear; others can still be read by id or alias.
  for (const StyleSectionField& field : style_section_fields()) {
    if (field.listed) lines.push_back(style_section_status_line(style_bible, field.field));
  }
  return "Style Bible sections (call read_style_section with section set to a field id):\n" + join_texts(lines, "\n");
}

core::Result<std::string> read_style_section_text(const Json& scope, const std::optional<std::string>& section) {
  const Json& style_bible = object_field(scope, "styleBible");
  if (!section) return render_style_section_list(style_bible);
  const StyleSectionField* field = find_style_field(*section);
  if (!field) {
    return core::fail("Unknown Style Bible section \"" + *section +
                      "\". Use read_style_section without args to list section ids.");
  }
  std::string text = render_style_section(style_bible, field->field, scope_languages(scope));
  // A known but empty section is a successful placeholder, not a failure.
  if (text.empty()) return "(Style Bible section " + field->field + " is empty.)";
  return text;
}

std::optional<std::string> normalize_world_entry_type(std::string_view requested) {
  const auto& ids = world_entry_type_ids();
  // An exact type id is kept as given; otherwise the ASCII-lowercased request is looked up among
  // the aliases, with no trimming.
  if (std::find(ids.begin(), ids.end(), requested) != ids.end()) return std::string(requested);
  const auto& aliases = world_entry_type_aliases();
  const auto alias = aliases.find(core::to_lower_ascii(requested));
  if (alias != aliases.end()) return alias->second;
  return std::nullopt;
}

std::string world_entry_type_count_line(std::string_view type_id,
                                        const std::map<std::string, std::size_t, std::less<>>& counts) {
  const auto found = counts.find(type_id);
  const std::size_t n = found == counts.end() ? 0 : found->second;
  const std::string prefix = "- " + std::string(type_id) + ": ";
  // A count of 0 gives ": empty", 1 gives ": 1 entry", 3 give ": 3 entries".
  if (n == 0) return prefix + "empty";
  return prefix + std::to_string(n) + (n == 1 ? " entry" : " entries");
}

std::string render_world_entry_type_catalogue(const Json& world_bible) {
  std::map<std::string, std::size_t, std::less<>> counts;
  // Entries whose type is not a known id are counted but never shown; each known type gets a line
  // even at zero.
  for (const Json& entry : list_field(world_bible, "entries")) ++counts[json_string_field(entry, "type")];
  std::vector<std::string> lines;
  for (const std::string& type_id : world_entry_type_ids()) lines.push_back(world_entry_type_count_line(type_id, counts));
  return "World Bible entry types (call read_world_entries with type set to a type id):\n" + join_texts(lines, "\n");
}

std::vector<Json> retain_world_entries_of_type(const std::vector<Json>& entries, std::string_view type_id) {
  std::vector<Json> kept;
  for (const Json& entry : entries) {
    if (string_field(entry, "type") == type_id) kept.push_back(entry);
  }
  return kept;
}

bool world_entry_matches_query(const Json& entry, std::string_view lowered_query) {
  // The fields are joined with spaces before lowering, so a query may match across a field
  // boundary, such as the end of the id and the start of the name.
  const std::string text = json_string_field(entry, "id") + " " + json_string_field(entry, "canonicalName") + " " +
                           json_string_field(entry, "description") + " " + json_string_field(entry, "relationship");
  return occurs_in(core::to_lower_full(text), lowered_query);
}

std::string world_entry_line(const Json& entry) {
  return "- " + json_string_field(entry, "id") + "\t[" + json_string_field(entry, "type") + "]\t" +
         json_string_field(entry, "canonicalName") + "\t" +
         first_characters(string_field(entry, "description"), kDescriptionCharacters);
}

core::Result<std::string> read_world_entries_text(const Json& scope, const std::optional<std::string>& type,
                                                  const std::optional<std::string>& query) {
  std::optional<std::string> type_id;
  // The type is validated first, so an unknown type fails even when a query is given too.
  if (type) {
    type_id = normalize_world_entry_type(*type);
    if (!type_id) {
      return core::fail("Unknown World Bible entry type \"" + *type +
                        "\". Use read_world_entries without args to list type ids.");
    }
  }
  const Json& world_bible = object_field(scope, "worldBible");
  if (!type_id && !query) return render_world_entry_type_catalogue(world_bible);

  const Json& listed = list_field(world_bible, "entries");
  std::vector<Json> entries(listed.begin(), listed.end());
  // Filters apply type first, then query; an entry must pass both.
  if (type_id) entries = retain_world_entries_of_type(entries, *type_id);
  if (query) {
    const std::string lowered = core::to_lower_full(*query);
    std::erase_if(entries, [&](const Json& entry) { return !world_entry_matches_query(entry, lowered); });
  }
  if (entries.empty()) return std::string("(No World Bible entries matched the request.)");
  // The header names the type when one was given, otherwise the query.
  const std::string header = type_id ? "World Bible entries (" + *type_id + "):"
                                     : "World Bible entries matching \"" + *query + "\":";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < entries.size() && i < kListedWorldEntries; ++i) {
    lines.push_back(world_entry_line(entries[i]));
  }
  return header + "\n" + join_texts(lines, "\n");
}

}  // namespace talmosk::project_read_tools
