// Helpers shared by the project write and backup layer: error values, the
// link-safe file primitives, and the restore step that a batch runs while it
// already holds its files' locks. Internal to this library; stateless and
// thread-safe.
//
// A project folder can arrive with links planted in it (an imported folder
// keeps its links), so no primitive here writes through a link: new files
// are created with O_EXCL | O_NOFOLLOW and moved into place by rename, which
// replaces a link itself rather than what it points to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {

// An Io error carrying the operating system's message.
ProjectPathError io_error(const std::error_code& error);

// An Io error whose text is `message` alone (the not-found conditions).
ProjectPathError io_error_text(std::string message);

// Creates `path` afresh holding `bytes`, flushed to disk. An entry already
// at `path` (a leftover staging file, or a link) is removed first, the entry
// itself and never what it points to; a folder there is an error. A file
// that could not be written whole is removed.
ProjectPathResult<void> create_fresh_file(const std::string& path, std::string_view bytes);

// Creates `path` afresh, as create_fresh_file does, holding a copy of the
// regular file at `source` (a link at `source` is followed), flushed to disk.
// The bytes are copied inside the kernel where the file system allows it.
ProjectPathResult<void> copy_to_fresh_file(const std::string& source, const std::string& path);

// The whole content of the regular file at `path`. With `follow_link` false
// a link at `path` itself is refused (the system's "Too many levels of
// symbolic links"); anything but a regular file is refused as well.
ProjectPathResult<std::string> read_regular_file(const std::string& path, bool follow_link);

// Replaces the content of the resolved `target` by staging `bytes` beside it
// (`<target>.tmp-write`) and renaming the staging file over it. The caller
// holds the target's lock; on failure the target keeps its old content.
// `before_rename`, when given, runs once the new bytes are on the disk, right
// before the rename; its failure ends the write there.
ProjectPathResult<void> replace_file_unlocked(const std::string& target, std::string_view bytes,
                                              const std::function<ProjectPathResult<void>()>& before_rename = {});

// Writes all of `bytes` to `fd` and flushes them to the disk.
std::error_code write_all_synced(int fd, std::string_view bytes);

// Flushes the folder entry of `path` (best effort: some file systems cannot).
void sync_parent_folder(const std::string& path);

// Unlinks the staging file at `path` (the entry, never what a link points
// to) unless a write holds its `flock` (export_writes.hpp): a running write
// of any process keeps its file. True when it went.
bool remove_staging_unless_held(const std::string& path);

// Renames the staging file over its target through the project file seam and
// flushes the folder.
ProjectPathResult<void> commit_staged(const std::string& staging, const std::string& target);

// A backup taken just before its file is replaced.
struct ReplaceBackup {
  std::string path;
  bool linked = false;  // a second name of the file being replaced, not a copy
};

// Backs the file `relative_path` up for a write that renames a new file over
// it right after, holding the file's lock. Where it can, the backup is a hard
// link to the file itself: once the rename is done the old file lives on
// under the backup name alone (no write ever changes a project file in place,
// so neither name changes again), and the backup costs neither a copy nor a
// flush of its bytes. It is a copy, as backup_project_file makes, for
// settings.json (its backup leaves the secrets out), for a file that is a
// link or has another name, and where the file system refuses the link. The
// backup folder is flushed before this answers, so the backup's name is on
// the disk before the rename is. Does not prune. Nothing when the file is
// not an existing regular file.
ProjectPathResult<std::optional<ReplaceBackup>> take_replace_backup(std::string_view project_path,
                                                                   std::string_view relative_path);

// Undoes a linked backup after the rename failed: while it is still a second
// name of the file at `target`, it is removed, so that it cannot change with
// that file later. The old content is that file's, untouched.
void drop_replace_backup(const ReplaceBackup& backup, const std::string& target);

// The removal step of a batch (write_and_remove_project_files): backs the
// file `relative_path` up and removes it, then its folder once empty. True
// when it went; false, touching nothing, for a path outside
// kRemovableFilesFolder, one the guard refuses, anything but a regular file,
// or a failed backup. The caller holds the file's lock.
bool remove_batch_file_unlocked(std::string_view project_path, std::string_view relative_path);

// restore_backup_file without taking the target's lock: the caller holds it.
ProjectPathResult<std::string> restore_backup_file_unlocked(std::string_view project_path,
                                                            std::string_view relative_path,
                                                            std::string_view backup_path);

}  // namespace talmosk::project_host
