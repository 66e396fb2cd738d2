// The two folder dialogs of the project library: open a project, and pick a
// folder to import.
//
// Both ask the process-wide dialog backend (platform/dialogs.hpp) and block
// their caller until the dialog closes; they write nothing and add nothing to
// the library. Every outcome is a ProjectFileResult reply: a cancelled
// dialog, a dialog that cannot be shown and an unreadable project.json are
// `success` false with `error`. Safe from any thread.
#pragma once

#include <filesystem>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::projects {

// The reply for a chosen folder: {success, path, config} with project.json
// parsed exactly as read, or the missing, unreadable or invalid project.json
// as the error (no `path` then).
core::Json open_project_folder(const std::filesystem::path& folder);

}  // namespace talmosk::projects
