// Reading a project file as text and showing it in the file manager, both
// through the project path guard.
//
// Pure functions of their arguments and the disk; safe from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::commands {

// The guarded file's whole text as a JSON string; the guard's text, or the
// read error's text (also for text that is not UTF-8), as the error.
core::Result<core::Json> read_project_file(std::string_view project_path, std::string_view relative_path);

// Opens the folder holding the guarded file (the folder itself when the path
// names one) in the file manager and answers {"success": true}. Errors: the
// guard's text; "Path does not exist: <resolved path>"; the text of a failed
// start of the file manager.
core::Result<core::Json> reveal_project_file(std::string_view project_path, std::string_view relative_path);

}  // namespace talmosk::commands
