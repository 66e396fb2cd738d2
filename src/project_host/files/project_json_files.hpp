// Writers and readers of whole project documents built on the write layer
// and the read cache: the World Bible writer, restoring a chosen backup, and
// the project documents of a provider request.
//
// Each writer drops the project's cached reads afterwards, in this process
// at once and in the read tools and back-end worker without waiting.
// Stateless; every function may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::project_host {

// Writes the document, pretty-printed, to world-bible.json with a forced
// backup of the old content, then drops the project's cached reads. The
// error is the write's ProjectPathError text.
core::Result<void> save_world_bible_file(std::string_view project_path, const core::Json& world_bible);

// How update_project_json_file changes a document: the new document, nothing
// to leave the file as it is, or an error that stops the update.
using ProjectJsonUpdate = std::function<core::Result<std::optional<core::Json>>(core::Json current)>;

// What must follow a written update before another update of the document may
// read it (a promotion marks its proposal promoted here, so a second promotion
// of the same proposal waiting for the lock finds it promoted). Its error is
// the update's error; the document stays written.
using ProjectJsonAfterWrite = std::function<core::Result<void>()>;

// The one read-modify-write of a project JSON document. Under the project
// document lock (project_file_locks.hpp), held from the read through the
// write, it reads the document fresh from disk (read_project_json_file: a
// missing file reads as its default document), hands it to `update` and
// writes what `update` answers pretty-printed and atomically, backed up when
// `force_backup` is set or the path is a key document; then it drops the
// project's cached reads. Answers the document as it now stands. `update`
// runs under the lock: it must not call this function for the same document
// nor wait on a worker or the network. Errors: the read's text, the update's
// own error (nothing written), the write's ProjectPathError text, then the
// error of `after_write`, which runs under the lock only after a write.
core::Result<core::Json> update_project_json_file(std::string_view project_path, std::string_view relative_path,
                                                  const ProjectJsonUpdate& update, bool force_backup = false,
                                                  const ProjectJsonAfterWrite& after_write = {});

// Hands a document its caller is done with to the task pool, which destroys
// it there. A parsed document of a large project file (a World Bible of
// thousands of entries) is hundreds of thousands of small allocations that
// take about as long to free as the file took to parse; a caller that has its
// answer need not wait for them. The document must hold the only references
// to its contents (a moved-in value always does). When the pool cannot take
// the job, the document is destroyed here.
void release_project_document(core::Json document);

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
