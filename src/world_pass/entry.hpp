// One reading of a World Bible entry or extraction proposal for every World
// Bible pass: its prose and names on both sides, its normalised shape, and
// the slug id of a new entry.
//
// Entries are loose JSON: a missing member, a member of another type or an
// entry that is not an object reads as empty; nothing fails. Names and
// descriptions come back trimmed of Unicode white space; two names are
// duplicates when their full Unicode lower-case forms are equal, and the
// first one met wins in its own spelling. The source identity of an entry is
// world_bible::read_bible_entry_source_identity. Pure functions (the slug
// draws random bytes only for a name without a usable slug); any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::world_pass {

// `content.source.description` when it is a non-blank string, else the
// top-level `description` (an older place of the same prose), trimmed.
std::string read_entry_source_description(const core::Json& entry);

// `content.target.description` trimmed; no fallback.
std::string read_entry_target_description(const core::Json& entry);

// The distinct names of `naming.sourceForms`, then `canonicalName`, then
// `aliases`, in that order.
std::vector<std::string> collect_entry_source_forms(const core::Json& entry);

// The distinct names of `naming.targetForms`, in array order.
std::vector<std::string> collect_entry_target_forms(const core::Json& entry);

// The entry in the shape the passes expect: `canonicalName` the source
// identity (else the trimmed `canonicalName`, else "Untitled"); a `naming`
// object (unless `naming` holds another type) whose `sourceForms` are its
// non-blank strings trimmed (else the name alone), with `targetForms` [] and
// `strict` false added when missing; prose found only at the top-level
// `description` also placed at `content.source.description`. A value that is
// not an object becomes an object of that shape.
core::Json normalize_pass_world_entry(core::Json entry);

// The id of a new entry made from its name: ASCII letters and digits of the
// lower-cased name, every run of other characters one "-", no "-" at either
// end ("Café Noir" gives "caf-noir"); a random UUID when nothing is left;
// "-" and 8 random hexadecimal digits added when `taken` holds the slug.
// The caller adds the returned id to `taken` before asking for the next.
std::string make_world_entry_slug_id(std::string_view name, const std::set<std::string, std::less<>>& taken);

}  // namespace talmosk::world_pass
