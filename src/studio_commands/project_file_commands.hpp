// The page's single-file commands beside the workspace load and save: write
// one file anywhere inside a project, and fetch the bodies of chosen
// chapters.
//
// A write goes through the atomic project write with a backup of the file it
// replaces, whatever the file, and drops the project's read caches before it
// answers. settings.json is the one exception to "any text, unchanged": when
// the text is a JSON object it is rewritten without its plaintext keys and
// runtime secrets through the settings rewrite path (settings_file.hpp),
// whose backup holds no key either; keys live only in the credential store.
//
// The commands run their file work on the blocking pool and keep no state;
// safe to call from any thread. Two writes of one file may overlap; the
// later rename wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::studio_commands {

// Writes `content` to `relative_path` of the project, backing up the old
// file first. Answers {"success": true, "backup": <the backup's full path, or
// null when there was no file>} once the read caches are dropped in process
// and in the workers. Errors: "project path is not absolute", "relative path
// escapes project folder", or the file system's error text; the caches are
// then left as they are.
core::Result<core::Json> write_project_file(std::string_view project_path, std::string_view relative_path,
                                            std::string_view content);

// {"success": true, "chapters": [rows with their bodies]} for the requested
// ids that exist, in store order, each once. Errors: "projectPath is
// required." for a blank path, or the chapter store's read error.
core::Result<core::Json> load_chapter_bodies(std::string_view project_path, std::vector<std::string> chapter_ids);

}  // namespace talmosk::studio_commands
