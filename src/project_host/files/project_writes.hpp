// Atomic writes into a project folder: one file, or a set of files saved
// together.
//
// Every write puts the new bytes into a staging file beside the target,
// flushes them to disk and renames the staging file over the target, so a
// reader sees either the old or the new content, never a half-written file.
// Before the target is replaced, the key documents (outline.json,
// style-bible.json, world-bible.json, settings.json, compared byte for byte)
// and any file whose caller forces it are backed up into the project's backup
// folder (project_backups.hpp). A single write stages its bytes first and
// then gives the old file the backup's name by a hard link where it can
// (take_replace_backup in project_write_support.hpp), so the rename leaves
// the old file under that name alone; a batch, whose renames come after all
// its backups, copies.
//
// Staging files are created afresh with O_EXCL | O_NOFOLLOW, so a link
// planted at a staging name is never written through. A batch of two or more
// files, or one that also removes files, is one unit: it keeps a journal
// (project_batch_journal.hpp) so that a batch cut short by a killed process
// is completed by the next write or load, its removals included. Every write
// first completes such batches.
//
// Staging names: a single write stages `<target without extension>.tmp-write`,
// a batch stages `<target without extension>.tmp-batch-<stamp>` with one
// millisecond stamp for the whole batch. Two writes of one file in this
// process never interleave: each holds a per-file lock from its backup until
// its rename. A batch takes the locks of all its files at once.
//
// Every path passes the project path guard; errors are ProjectPathError
// values (guard errors as the guard returns them, file-system failures Io).
// All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {

// One entry of a batch write.
struct ProjectFileWrite {
  std::string relative_path;
  std::string bytes;  // the whole new content
  bool force_backup = false;
};

// True for exactly the relative paths whose every write is backed up.
bool is_key_project_document(std::string_view relative_path);

// The target path with its extension (the part of the file name after its
// last dot, when that dot is not the name's first character) replaced by
// `extension`, or `extension` appended when the name has none.
std::string staging_path_for(std::string_view target_path, std::string_view extension);

// Writes `bytes` to the file `relative_path` of the project. Backs the old
// content up before replacing it when `force_backup` is set or the path is a
// key document; a failed backup stops the write before the target is touched
// (the staged bytes are removed). Answers the new
// backup's path, or nothing when no backup was asked for or there was no file
// to back up. On any failure the target keeps its old content.
ProjectPathResult<std::optional<std::string>> write_project_file_atomic(std::string_view project_path,
                                                                        std::string_view relative_path,
                                                                        std::string_view bytes, bool force_backup);

// The page's answer to a successful write that may have taken a backup:
// {"success": true, "backup": <the backup's path, or null>}.
core::Json backup_reply(const std::optional<std::string>& backup);

// Writes every entry in list order: all entries are staged (with their
// backups) before any target is replaced, then renamed into place one by
// one. When a rename fails, the entries already moved into place get their
// backups restored (entries without a backup keep their new content), the
// staging files of the failing entry and of those after it are removed, and
// the rename's error is answered. A staging failure removes what was staged. Two entries must not share a staging file (the same relative
// path twice, or two names in one folder that differ only in extension).
// An empty list succeeds without touching anything.
ProjectPathResult<void> write_project_files_batch(std::string_view project_path,
                                                  const std::vector<ProjectFileWrite>& writes);

// The one folder whose files a batch may remove: the chapter bodies. Any
// other path a batch or a journal names for removal is left alone, so a
// chapter index naming, say, project.json as a body, or a journal planted in
// the project, never deletes it.
inline constexpr std::string_view kRemovableFilesFolder = "chapters/content/";

// write_project_files_batch, and then, with every write in place, removes
// each file of `removals` (paths relative to the project) that lies inside
// kRemovableFilesFolder and is a regular file: backed up first (a file whose
// backup fails stays), then removed, and its folder with it once empty. The
// journal names the removals, so a batch killed after its writes were ready
// has them done by the recovery that rolls it forward. A failed removal
// fails nothing. Answers how many files were removed.
ProjectPathResult<std::size_t> write_and_remove_project_files(std::string_view project_path,
                                                              const std::vector<ProjectFileWrite>& writes,
                                                              const std::vector<std::string>& removals);

}  // namespace talmosk::project_host
