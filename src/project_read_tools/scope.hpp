// `ProjectReadScope`: the one snapshot of a project that the read tools work
// on, a JSON object with fourteen keys (projectPath, projectId, projectType,
// metadata, styleBible, worldBible, outline, chapters, characters, terms,
// summaries, settingsStyle, revisionMemory, decisionLedger).
//
// It is assembled from a chat turn's preloaded files map when that map names
// a chapter list ("chapters.json" or "chapters"), otherwise read from the
// project folder through the project read cache and the chapter stores. A
// file that cannot be read is replaced by its default; loading never fails.
// On a folder with the split chapter store the chapter rows carry the
// chapter texts read from the body files together with `hasSource` and
// `hasTranslated`, so every tool sees the texts whichever store the project
// uses.
//
// Keeps no state of its own; may be called from several threads at once.
#pragma once

#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::project_read_tools {

core::Json load_project_read_scope(std::string_view project_path, std::string_view project_id,
                                   const core::Json* files = nullptr);

// The files map's member under `file_name`, else under the name with every
// trailing ".json" removed, else `fallback`. Members are used as they are,
// null included.
core::Json pick_scope_file(const core::Json& files, std::string_view file_name, const core::Json& fallback);

// One row per element: exactly id, title, original, translated (null when
// absent), hasSource, hasTranslated (false when absent) and bookId (null);
// an element that is not an object gives a row of defaults. A value that is
// not an array gives [].
core::Json build_scope_chapter_rows(const core::Json& chapters);

}  // namespace talmosk::project_read_tools
