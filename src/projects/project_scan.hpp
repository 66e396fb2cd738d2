// Finding projects on disk: the suggested scan roots and the scan of one
// root for project folders (a folder holding project.json).
//
// Nothing here writes. A scan reads only the root and its direct subfolders;
// a subfolder whose project.json cannot be read or parsed is left out
// silently. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::projects {

// Appends one row {path, name, projectId, chapterFormat} for `folder` when its
// project.json is a file that reads as UTF-8 JSON, unless a row whose path
// equals this one with ASCII case ignored is already there.
void read_project_folder_summary(const std::filesystem::path& folder, std::vector<core::Json>& rows);

}  // namespace talmosk::projects
