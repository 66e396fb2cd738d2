// Writers and readers of whole project documents built on the write layer
// and the read cache: the World Bible writer, restoring a chosen backup, and
// the project documents of a provider request.
//
// Each writer drops the project's cached reads afterwards, in this process
// at once and in the read tools and back-end worker without waiting.
// Stateless; every function may be called from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

// Writes the document, pretty-printed, to world-bible.json with a forced
// backup of the old content, then drops the project's cached reads. The
// error is the write's ProjectPathError text.
core::Result<void> save_world_bible_file(std::string_view project_path, const core::Json& world_bible);

// Restores the backup at `backup_path` over `relative_path`
// (restore_backup_file), drops the project's cached reads and answers
// {"success": true, "restoredBackup": <backup file name>}.
core::Result<core::Json> restore_project_backup_from_path(std::string_view project_path,
                                                          std::string_view relative_path,
                                                          std::string_view backup_path);

// Adds the project's documents to a provider request payload under
// worldBible, styleBible, characters, glossary (terms.json) and summaries,
// replacing values already there. A payload whose projectPath is missing,
// not a string or blank comes back unchanged. The first failed read fails
// the call with its text.
core::Result<core::Json> load_provider_project_context(core::Json payload);

}  // namespace talmosk::project_host
