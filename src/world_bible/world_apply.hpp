// Applying one entry change to a project's `world-bible.json` on disk: read,
// merge with its change record (world_entry_merge.hpp), save, and answer the
// entry as written with the derived state it makes stale.
//
// Every write is one update_project_json_file call: the project document lock
// of world-bible.json is held from the read through the save, so an accept, a
// manual change and a chat promotion of one project at once never lose each
// other's entries. The lock is never held across a provider round: callers
// run their model work before or after these calls. A file that does not
// parse fails "Invalid world-bible.json: ..." and is left as it is; a missing
// or blank one is the empty document. The save is pretty-printed, backed up
// first, and drops the project's cached reads. Blocking; any thread.
//
// WorldEntryChangeResult: {affectedDerivedState, appliedEntry,
// changeRecordId, persisted: true, recalculationReminder}.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_bible {

// The element of `bible.entries` that stands for `entry`: the first whose
// `id` equals the entry's string `id`; else the first whose `canonicalName`,
// trimmed and lower-cased, equals the entry's (when that is not blank).
std::optional<core::Json> find_world_bible_entry(const core::Json& bible, const core::Json& entry);

// A World Bible belongs to a project: fails "projectPath is not a Tal Mosk
// Studio project (missing project.json)." for a folder without project.json.
// Every writer of world-bible.json (the writes below, a chat promotion) calls
// it before it reads, so nothing is read or written elsewhere.
core::Result<void> require_world_bible_project(std::string_view project_path);

// Writes `entry` as given. Errors: "projectPath is required." (blank path,
// nothing read), the refusal of a folder that is no project, the read's text, "World entry id is required.", the save's
// text, and "Applied entry missing from updated world bible." when the saved
// document holds no element for the entry as passed (the save stands).
core::Result<core::Json> write_world_entry_change(std::string_view project_path, const core::Json& entry,
                                                  std::string_view reason, std::string_view changed_at);

// Builds the entry from a proposed entry ({kind "world", entry}, through
// resolve_world_proposal_entry against the document read) and writes it.
core::Result<core::Json> apply_world_proposal_to_bible(std::string_view project_path, const core::Json& proposal_entry,
                                                       std::string_view reason, std::string_view changed_at);

// Patches the stored entry of `stored_entry.id` with a target fill ({kind
// "world_patch", targetEntryId, entry}) and writes it; the reason defaults to
// "Merged world entry target fill". Error after the read: "World entry id is
// required for target fill merge." when the id is not a string.
core::Result<core::Json> merge_world_entry_target_fill(std::string_view project_path, const core::Json& stored_entry,
                                                       const core::Json& fill_entry,
                                                       std::optional<std::string_view> reason,
                                                       std::string_view changed_at);

}  // namespace talmosk::world_bible
