// Project documents read straight from disk, each with a default document
// that stands in for anything unreadable.
//
// Unlike the project read cache (project_host/project_read_cache.hpp), these
// reads neither consult nor fill the cache, never fail, and default the
// World Bible and the Style Bible to full workspace templates rather than to
// empty shapes: callers that judge or summarise a project (the foundation
// scan, project snapshots) want a document that reads like a fresh
// workspace. The templates are the read tools' embedded bible templates (the
// same files the page imports); every caller gets its own copy.
//
// No state; safe to call from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace talmosk::projects {

// The World Bible a new workspace starts from: a guiding promptMemory text,
// no entries, no change records.
core::Json world_bible_workspace_template();

// The Style Bible a new workspace starts from: twelve members, all empty but
// the three standing doNotRules.
core::Json style_bible_template();

// The stand-in for `file_name` by its exact bytes: an empty array for
// terms.json, chapters.json, summaries.json, characters.json and
// decision-ledger.json, the templates above for world-bible.json and
// style-bible.json, an empty object for any other name.
core::Json project_file_default_document(std::string_view file_name);

// The parsed document at `file_name` inside the project, whatever its JSON
// type. Anything that goes wrong (the path guard refuses, the file is missing
// or unreadable or not UTF-8, its text is blank or not JSON) gives
// project_file_default_document(file_name). Never fails.
core::Json read_project_file_or_default(std::string_view project_path, std::string_view file_name);

}  // namespace talmosk::projects
