// Turning a world proposal into the exact World Bible entry to write: a new
// entry built from a proposed entry, or a patch of the stored entry that the
// proposal's `targetEntryId` names, confirmed either way.
//
// Pure functions of the JSON values given (the bible is only read); the one
// side effect is the random id of a name without ASCII letters or digits.
// Errors are the system's texts, returned as values. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_bible {

// The id of a new entry: the name trimmed and lower-cased, every character
// that is not an ASCII letter or digit one "-" (runs are not collapsed),
// "-" trimmed from both ends; a fresh lower-case UUID v4 when nothing is left.
std::string make_world_entry_proposal_id(std::string_view name);

// Normalises one proposed entry: name from `naming.sourceForms[0]`, else
// `canonicalName`, else `name`; id (given, else from the name); mapped type;
// verbatim `aliases`/`constraints`; description; confidence (fallback
// "inferred"); a rebuilt `naming`; `content` rebuilt only when there is a
// source description or a target object; `changeRecords` []; defaults added.
// Other members pass through. Errors: "World proposal entry must be an
// object.", "World proposal entry needs naming.sourceForms[0], canonicalName,
// or name.".
core::Result<core::Json> build_world_entry_from_proposal(const core::Json& entry);

// The entry a proposal {targetEntryId?, entry} writes, confirmed. Without a
// non-blank string `targetEntryId` the entry is built as new; with one, the
// stored entry of that id (byte for byte, after trimming the target) is
// patched: members replaced except `id`, `name` and `canonicalName`; `naming`
// and `content` merged member by member (`content.source` and
// `content.target` each by their own members, so a target fill keeps the
// source prose). Errors: "World proposal entry is missing.", "World patch
// target not found: <id>", "World patch must be an object.", and the build's.
core::Result<core::Json> resolve_world_proposal_entry(const core::Json& bible, const core::Json& proposal);

}  // namespace talmosk::world_bible
