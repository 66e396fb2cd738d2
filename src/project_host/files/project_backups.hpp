// Per-file backups inside a project: taking, listing, pruning and restoring.
//
// Backups live in `<project>/.tal-mosk/backups`, created on the first backup.
// A backup of the relative path `chapters/index.json` is named by its key
// (every "/" turned into "_") followed by "-", the current time in Unix
// milliseconds and ".bak": `chapters_index.json-1700000000000.bak`. Two
// backups of one file in one millisecond share a name; the later wins.
// After every new backup each key of the project keeps its 10 newest.
//
// Restoring copies a backup over its target directly. A backup path given
// by a caller must lie inside the project's backup folder, by its components
// and after the project path guard, and the newest backup of a file is the
// one whose key equals the file's key exactly.
//
// Errors are ProjectPathError values; the not-found conditions are Io errors
// whose text is the message alone. Restores hold the target's write lock
// (project_writes.hpp); listing and pruning read the folder without a lock.
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {

// One listed backup: its file name and full path (both lossily converted
// to UTF-8 when the file system name is not valid UTF-8).
struct ProjectBackupFile {
  std::string name;
  std::string path;
};

// How many backups each key of a project keeps.
inline constexpr std::uint64_t kKeptBackupsPerFile = 10;

// `<project>/.tal-mosk/backups`, formed from the project path unchanged.
std::string project_backup_folder(std::string_view project_path);

// The relative path with every "/" replaced by "_".
std::string backup_key(std::string_view relative_path);

// Copies the current file into the backup folder and prunes every key of the
// project to its 10 newest (pruning never fails the backup). Answers the new
// backup's path, or nothing when the path is not an existing regular file.
ProjectPathResult<std::optional<std::string>> backup_project_file(std::string_view project_path,
                                                                  std::string_view relative_path);

// Every file of the backup folder whose name ends with ".bak", sorted by
// name in descending byte order (so each key's backups come newest first).
// A missing backup folder gives an empty list.
ProjectPathResult<std::vector<ProjectBackupFile>> list_project_backup_files(std::string_view project_path);

// Keeps the `max_per_file` newest backups of each key and deletes the rest;
// files whose name gives no key are never deleted. Failed deletions are
// skipped and not counted. A maximum of 0 deletes nothing and reads nothing.
// Answers the number of files deleted.
ProjectPathResult<std::uint64_t> prune_project_backup_files(std::string_view project_path,
                                                            std::uint64_t max_per_file);

// The key of a backup file name: the text before the last "-" of the name
// without its ".bak" ending. Nothing when the name does not end with ".bak"
// or has no "-". The key may be empty.
std::optional<std::string> parse_backup_file_name(std::string_view file_name);

// The relative path a backup file name belongs to: its key with every "_"
// read back as "/".
std::optional<std::string> backup_key_to_relative_path(std::string_view file_name);

// Copies the newest backup of `relative_path` over the file, without backing
// up the current content; the file's folder must exist. Answers the backup's
// file name, or the Io error "No backup found for <relative_path>".
ProjectPathResult<std::string> restore_latest_project_backup(std::string_view project_path,
                                                             std::string_view relative_path);

// Copies the backup at `backup_path` over the file `relative_path`. The
// backup path must lie inside the project's backup folder (EscapesProject
// otherwise) and be an existing regular file (Io "Backup file not found:
// <backup_path>"). Answers the backup's file name.
ProjectPathResult<std::string> restore_backup_file(std::string_view project_path, std::string_view relative_path,
                                                   std::string_view backup_path);

}  // namespace talmosk::project_host
