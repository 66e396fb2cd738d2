// The whole editable state of one project folder in one reply, as the page
// asks for it when it opens a project.
//
// Every document comes through the project read cache, so a load repeated
// within its freshness window reads nothing from disk, and a missing or blank
// document reads as its default shape. Before reading, a save that a killed
// process cut short is completed or undone and orphaned staging files are
// swept (project_batch_journal.hpp); nothing else is written. Provider keys
// never leave in the reply: the settings document is stripped of its
// plaintext keys and runtime secrets, and a settings.json that does not parse
// is reported without the text the parser quotes (it may be part of a key).
//
// No state of its own; safe to call from any thread. A save running at the
// same time may leave some documents of the reply from before it and some
// from after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::projects {

// Reads the workspace on the calling thread. Answers {"success": true,
// "project", "chapters", "chapterStructure", "chaptersHydration" ("catalog"
// with the split chapter store, else "full"), "characters", "terms",
// "models", "summaries", "settings", "styleBible", "worldBible", "outline"},
// or {"success": false, "error": "project.json not found"} when the folder
// holds no regular file project.json. Errors: "projectPath is required."
// for a blank path, and the first failing read's text (the guard's text,
// "Invalid <file>: <message>", the read error); nothing partial is answered.
//
// With `first_chapters`, a first look at a book: "chapters" holds at most
// that many rows from the top of the catalog and "chapterCount" the number
// of rows of the whole catalog; staging files are swept only after a
// recovered save (the whole load that follows sweeps them).
core::Result<core::Json> read_project_workspace(std::string_view project_path,
                                                std::optional<std::size_t> first_chapters = std::nullopt);

}  // namespace talmosk::projects
