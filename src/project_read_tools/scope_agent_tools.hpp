// The agent tools answered straight from the read scope document:
// `list_chapters` (a tab-separated catalogue), `read_style_section` (the
// section list with each section's state, or one section's text) and
// `read_world_entries` (the entry type catalogue with counts, or the entries
// of one type or matching a query). Each answers its text, or a failure
// message for an unknown section or type. Pure; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "project_read_tools/prompt_templates.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::project_read_tools {

// The trimmed string argument, none when missing, not a string or blank.
std::optional<std::string> scope_tool_arg(const core::Json& args, std::string_view key);

std::string list_chapters_text(const ScopeChapters& chapters, const std::optional<std::string>& query);

// The section text, or the "Unknown Style Bible section ..." error.
core::Result<std::string> read_style_section_text(const core::Json& scope, const std::optional<std::string>& section);

// The entry listing, or the "Unknown World Bible entry type ..." error.
core::Result<std::string> read_world_entries_text(const core::Json& scope, const std::optional<std::string>& type,
                                                  const std::optional<std::string>& query);

std::string render_style_section_list(const core::Json& style_bible);
// "<field>: <writer text>" or "<field>:\n- <rule>…" without template text, the
// rules as style_rule_for_prompt gives them in `languages` (none: the
// unnamed forms); empty when nothing the writer wrote is left.
std::string render_style_section(const core::Json& style_bible, std::string_view field,
                                 const ProjectLanguages& languages = {});
std::string style_section_status_line(const core::Json& style_bible, std::string_view field);

std::optional<std::string> normalize_world_entry_type(std::string_view requested);
std::string render_world_entry_type_catalogue(const core::Json& world_bible);
std::string world_entry_type_count_line(std::string_view type_id, const std::map<std::string, std::size_t, std::less<>>& counts);
std::vector<core::Json> retain_world_entries_of_type(const std::vector<core::Json>& entries, std::string_view type_id);
bool world_entry_matches_query(const core::Json& entry, std::string_view lowered_query);
std::string world_entry_line(const core::Json& entry);

}  // namespace talmosk::project_read_tools
