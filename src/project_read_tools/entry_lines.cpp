/*
 * Renders character, glossary, World Bible and decision ledger entries as single Markdown list
 * lines. It also decides whether a character fits a normalised focus text and whether a ledger
 * entry fits a normalised query. Character and glossary lines trim their fields; lore and decision
 * lines use json_string_field output as given.
 */
#include "project_read_tools/entry_lines.hpp"

#include "core/unicode.hpp"
#include "project_read_tools/record_fields.hpp"

namespace talmosk::project_read_tools {
namespace {

std::string trimmed_field(const core::Json& record, std::string_view key) {
  return std::string(core::trim_white_space(string_field(record, key)));
}

bool name_occurs(std::string_view normalized_focus, std::string_view name) {
  const std::string normalized = normalize_search_text(name);
  // The 2-byte minimum applies after normalisation, so an empty or one-byte name never counts as
  // relevant.
  return normalized.size() >= 2 && occurs_in(normalized_focus, normalized);
}

}  // namespace

bool character_in_focus(std::string_view normalized_focus, const core::Json& character) {
  // The translated name is consulted only when the original does not occur.
  return name_occurs(normalized_focus, string_field(character, "original")) ||
         name_occurs(normalized_focus, string_field(character, "translated"));
}

std::string render_character_line(const core::Json& character) {
  std::string line = "- " + trimmed_field(character, "original") + " -> " + trimmed_field(character, "translated");
  const std::string notes = trimmed_field(character, "notes");
  // The parenthesis is omitted when the notes are missing or only white space.
  if (!notes.empty()) line += " (" + notes + ")";
  return line;
}

std::string render_glossary_line(const core::Json& term) {
  return "- " + trimmed_field(term, "original") + " -> " + trimmed_field(term, "translated") +
         (flag_field(term, "strict") ? " (strict)" : "");
}

std::string render_world_lore_line(const core::Json& entry) {
  return "- " + json_string_field(entry, "canonicalName") + ": " + json_string_field(entry, "relationship");
}

bool decision_entry_matches(const core::Json& entry, std::string_view normalized_query) {
  // Id and summary are joined with a space and normalised once per entry, then each query term is
  // checked against the result.
  const std::string haystack =
      normalize_search_text(json_string_field(entry, "id") + " " + json_string_field(entry, "summary"));
  for (const std::string& term : search_terms(normalized_query)) {
    // The first term found decides; the remaining terms are not checked.
    if (occurs_in(haystack, term)) return true;
  }
  return false;
}

std::string render_decision_line(const core::Json& entry) {
  return "- " + json_string_field(entry, "id") + ": " + json_string_field(entry, "summary");
}

}  // namespace talmosk::project_read_tools
