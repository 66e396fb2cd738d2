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

namespace talmosk::commands {

// The reply for a chosen folder: {success, path, config} with project.json
// parsed exactly as read, or the missing, unreadable or invalid project.json
// as the error (no `path` then).
core::Json open_project_folder(const std::filesystem::path& folder);

// Shows the folder dialog "Open Tal Mosk Studio Project" and answers
// open_project_folder of the choice, or "Open cancelled.". Never fails.
core::Result<core::Json> open_project();

// Shows the folder dialog "Choose Project Folder (contains project.json)" and
// answers the chosen folder as `path` without examining it, or
// "Import cancelled.". Never fails.
core::Result<core::Json> pick_import_folder();

}  // namespace talmosk::commands
