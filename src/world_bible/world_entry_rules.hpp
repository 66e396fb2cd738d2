// The small rules every back-end writer of World Bible entries applies: the
// confidence words, the description an entry is known by, confirmation, the
// defaults an entry carries, removing the elements of one id; and the type
// words with the synonyms a proposal may use for them.
//
// Entries are plain JSON objects: members that a rule does not own pass
// through unchanged, and a member of another type than expected counts as
// absent. Pure functions of their arguments; the type table is read once from
// the data file compiled in (data/world_entry_types.json). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::world_bible {

// The derived state that every entry write makes stale, in this order; every
// change record names it as its affected prompt scope.
const std::vector<std::string>& world_derived_state_names();

// The 29 type words of an entry, as the data file lists them.
const std::vector<std::string>& world_entry_type_words();

// A proposal's type as an entry type: the trimmed text when it is one of the
// type words (compared byte for byte, so "Faction" is no type word), a
// synonym's word ("items" is "artifact"), else "other".
std::string map_world_entry_type(std::string_view type);

// The candidate (empty when absent), trimmed and lower-cased, as one of
// "planned", "inferred", "confirmed", "deprecated"; any other word gives
// `fallback` exactly as given.
std::string normalize_world_entry_confidence(const std::optional<std::string>& candidate, std::string_view fallback);

// `content.source.description` trimmed when it is a string that is not blank;
// else the top-level `description` trimmed (possibly ""); else "".
std::string read_world_entry_description(const core::Json& entry);

// A copy of the entry's members (none when it is not an object) with
// `confidence` "confirmed" and `lastConfirmedState` its description.
core::Json confirm_world_entry(core::Json entry);

// Adds each of the thirteen defaults (aliases, constraints, relationship,
// relationships, firstAppearance, lastConfirmedState, sourceRefs,
// contradictionNotes, editorPin, usageScore, version, changeRecords,
// description) that the object lacks; a member that is present stays,
// whatever its type. `entry` must be an object.
core::Json ensure_world_entry_defaults(core::Json entry);

// The elements, in order, without every object whose `id` is a string equal
// to `id`; elements without a string id are kept.
core::Json remove_world_entries_with_id(core::Json entries, std::string_view id);

}  // namespace talmosk::world_bible
