// One-line renderings of characters, glossary terms, World Bible entries and
// decision ledger entries, with the relevance test of a character and the
// match test of a ledger entry. The focus text and the query handed in are
// already normalised (record_fields.hpp). Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::project_read_tools {

// Relevant when the normalised "original" (at least 2 bytes) occurs in the
// focus text, or else the normalised "translated" (at least 2 bytes) does.
bool character_in_focus(std::string_view normalized_focus, const core::Json& character);

// "- <original> -> <translated>" plus " (<notes>)" when the trimmed notes are
// not empty; all three trimmed.
std::string render_character_line(const core::Json& character);

// "- <original> -> <translated>" (trimmed) plus " (strict)" for strict true.
std::string render_glossary_line(const core::Json& term);

// "- <canonicalName>: <relationship>", as stored.
std::string render_world_lore_line(const core::Json& entry);

// Some search term of `normalized_query` occurs in the normalised
// "<id> <summary>"; a query without terms matches nothing.
bool decision_entry_matches(const core::Json& entry, std::string_view normalized_query);

// "- <id>: <summary>", as stored.
std::string render_decision_line(const core::Json& entry);

}  // namespace talmosk::project_read_tools
