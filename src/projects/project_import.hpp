// Importing a project folder from anywhere on disk into the default projects
// folder, so the studio works on its own copy.
//
// The import never removes or changes its source. It refuses a source that
// equals, contains or lies inside the destination, copies into a staging
// folder beside the destination and only then swaps it in, so a failed copy
// leaves an existing project whole. Links are copied as links. The copy's
// project.json gets `updated_at` stamped with the import time, written
// through a temporary file and a rename.
//
// The reply, ImportProjectToStudioFolderResult, always holds these members
// in this order: "success", "sourcePath" (text or null), "destinationPath"
// (text or null), "copied", "error" (text or null).
//
// No state of its own; safe from any thread. Two imports into one
// destination at the same time are not coordinated (the later swap fails).
#pragma once

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::projects {

struct ImportProjectInput {
  std::string source_path{};      // trimmed of white space before use
  bool replace_existing = false;  // replace a folder already at the destination
};

// Reads the command's `input` record: an object (`sourcePath` required
// string, `replaceExisting` optional boolean, other members ignored) or an
// array of one or two elements in that order. The error is the record
// reader's reason text, which an argument error carries.
core::Result<ImportProjectInput> read_import_project_to_studio_folder_input(const core::Json& input);

// The import into `projects_root`, run on the calling thread.
core::OrderedJson import_project_into(const ImportProjectInput& input, const std::filesystem::path& projects_root);

}  // namespace talmosk::projects
