// The command bodies of the projects family: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_reply.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "projects/default_projects_root.hpp"
#include "projects/foundation_scan.hpp"
#include "projects/project_creation.hpp"
#include "projects/project_health.hpp"
#include "projects/project_import.hpp"
#include "projects/project_open.hpp"
#include "projects/project_scan.hpp"
#include "projects/workspace_load.hpp"
#include "projects/workspace_save.hpp"

namespace talmosk::projects {

// Studio workspace commands over a project's backups: the plain and the
// grouped listing, restoring the newest backup of one file, and pruning.
//
// Bodies only: the shell reads the arguments and answers the page. The
// backup files, their names and the file work belong to project_host's
// backups; these add the reply objects, the error texts and, after a
// restore, the refresh of the project's read caches (the in-process cache at
// once, the read-scope bump in the background). Stateless; any thread.

// Backups kept per file when the page gives no maximum.
inline constexpr std::uint64_t kDefaultBackupsPerFile = 10;

// {"success": true, "backups": [{"name", "path"}...], "hasBackups"}: every
// ".bak" file of the backup folder, newest of each file first; a project
// without a backup folder lists none.
core::Result<core::Json> list_project_backups_command(std::string_view project_path);

// The same listing with each entry's "target" (the project-relative path its
// name encodes); names that encode no file are left out, and "hasBackups"
// counts the entries kept.
core::Result<core::Json> list_project_backups_grouped(std::string_view project_path);

// Copies the newest backup of `relative_path` over the file and answers
// {"success": true, "restoredBackup": <the backup's file name>}; fails with
// "No backup found for <relative_path>" when there is none. The read caches
// are refreshed only after a restore that worked.
core::Result<core::Json> restore_project_backup(std::string_view project_path, std::string_view relative_path);

// Restores the chosen backup file over `relative_path` (the backups dialog's
// restore): {"success": true, "restoredBackup": <the backup's file name>}.
// A backup outside the project's backup folder is refused ("relative path
// escapes project folder"); a missing one answers "Backup file not found:
// <backup_path>". The read caches are dropped only after a restore that worked.
core::Result<core::Json> restore_project_backup_from_path_command(std::string_view project_path,
                                                                  std::string_view relative_path,
                                                                  std::string_view backup_path);

// Keeps the `max_per_file` newest backups of each file (10 when none; 0
// deletes nothing) and answers {"success": true, "removed": <files deleted>}.
core::Result<core::Json> prune_project_backups_command(std::string_view project_path,
                                                       std::optional<std::uint64_t> max_per_file);

// A project's cover image: a JPEG or PNG kept in the project folder as
// "assets/covers/cover.<jpg|jpeg|png>", copied in from anywhere on disk
// (by path, or picked in the open-file dialog) and read back as a data URL
// the window can show.
//
// Every function answers each outcome with its reply record, all members
// always present, in this order:
//   copy:    {"success", "relativePath" (text or null), "error" (text or null)}
//   preview: {"success", "dataUrl" (text or null), "error" (text or null)}
// The file work runs on the blocking pool; a failed pool task becomes the
// error "Background task failed: ...". Nothing here holds state; all
// functions are safe from any thread, but two copies into one project at
// once are not ordered against each other.

// Largest image the preview inlines, in bytes (2 MiB, inclusive).
inline constexpr std::uintmax_t kCoverPreviewMaxBytes = 2'097'152;

// Asks for an image in the open-file dialog ("Choose Cover Image", filter
// Images: jpg, jpeg, png), then copies it as copy_project_cover_image does.
// A cancelled dialog answers "Cover selection cancelled.".
core::OrderedJson pick_project_cover_image(std::string_view project_path);

// Copies the regular file `source_path` (links followed) into the project as
// its cover, replacing a cover of the same extension; a cover stored under
// another extension stays. The source must be named .jpg, .jpeg or .png (any
// ASCII case) and hold JPEG or PNG bytes. `relativePath` is the stored path.
core::OrderedJson copy_project_cover_image(std::string_view project_path, const std::filesystem::path& source_path);

// The cover at `cover_image_path` (relative to the project, trimmed) as a
// data URL whose media type follows the file's extension. Refuses paths that
// are absolute, carry a drive prefix, a NUL or a ".." component before the
// path guard looks at them, files outside 1..kCoverPreviewMaxBytes bytes, and
// files whose bytes are no JPEG or PNG image.
core::OrderedJson read_project_cover_preview(std::string_view project_path, std::string_view cover_image_path);

// Default projects root.

// The command's reply: default_projects_root() as a JSON string.
core::Result<core::Json> get_default_projects_root();

// Foundation scan.

// Gathers the files on the blocking pool and calls the worker method
// `scan_project_foundation` with {"files": <the files>}. Answers the
// worker's result unchanged, or its error text unchanged.
core::Result<core::Json> scan_project_foundation(std::string_view project_path);

// Studio workspace commands on the application database and the project
// library: where app.db lives, the library's list and upsert, and removing a
// project from it (optionally with its folder).
//
// Bodies only: the shell reads the arguments and answers the page. Each
// answers the reply object the page reads or an error text, unchanged from
// the store. They borrow the AppDb handle for the call and take its lock for
// their own statements only, so they may run on any thread.

// {"success": true, "path": <app.db's path>} worked out from the user's
// local data folder without opening or touching the database; fails with
// "Local data directory unavailable." when that folder cannot be determined.
// The studio's open handle is passed by the command table but not used.
core::Result<core::Json> init_app_database(db::AppDb& db);

// {"success": true, "entries": [...]}: every library entry in display order.
core::Result<core::Json> list_project_library(db::AppDb& db);

// Stores one library entry (any JSON value; the store checks it: "projectId
// is required.", "path is required.") and answers {"success": true, "entry":
// <the entry with projectType, missingPath, series and imprint as stored>}.
core::Result<core::Json> upsert_project_library_entry(db::AppDb& db, core::Json entry);

// Removes the library entry of `project_id` (trimmed; "projectId is
// required." when blank) with the project's rows in the other tables, and
// answers {"success": true, "projectId", "path", "folderDeleted",
// "folderSkippedExternal"}; an unknown id answers {"success": false,
// "error": "Project not found in library."}.
// With `delete_folder`, an entry path that is an existing folder holding a
// project.json is deleted when its real path lies strictly inside the default
// projects folder: a link is removed as a link (its target stays), and links
// met inside the folder are removed, never followed. A folder elsewhere, and
// the default projects folder itself, are left alone and reported as
// skipped. A failed deletion ("Could not delete project folder: <why>") stops
// before any row is removed; when the rows cannot be removed after the folder
// went, the entry is stored again and the removal's error is answered.
core::Result<core::Json> delete_project_from_library(db::AppDb& db, std::string_view project_id,
                                                     std::optional<bool> delete_folder);

// The operational snapshot: the one-call summary of a project that the page
// shows for the open project (health, foundation scan, review issues, batch
// queue, recent runs, World Bible extraction and chat proposals).
//
// Besides reading, it stores the fresh health in the project's library entry
// (before the scan starts, so it stays stored when a later step fails) and
// runs the foundation scan, which goes through the back-end worker. Each
// database read takes the AppDb lock for its own statement, so the counts
// are not one consistent read. Meant to run as a task of the asynchronous
// runtime: the scan does its waiting on the blocking pool. No state; any
// thread.

// Run traces read for the snapshot, and how many of the newest are examined
// for failures.
inline constexpr std::int64_t kSnapshotRunLimit = 50;
inline constexpr std::size_t kSnapshotFailureWindow = 10;

// {"success": true, "snapshot": {"projectId", "projectPath", "computedAt"
// (Unix milliseconds as text), "health", "foundation", "review", "queue",
// "runs", "worldExtraction", "chatProposals"}}. The first failing step ends
// it with its error text: the library write, the scan (its text unchanged),
// or a database read (the scan is scan_project_foundation's). The arguments are not checked: an unknown project id
// gives zero counts and updates no library row.
core::Result<core::Json> get_project_operational_snapshot(db::AppDb& db, std::string_view project_id,
                                                          std::string_view project_path);

// Run traces summarised by the project analytics, newest first.
inline constexpr std::int64_t kAnalyticsRunLimit = 500;

// {"success": true, "summary": {"modelSummaries", "queueSummary",
// "reviewSummary"}}: the newest 500 runs per provider and model, every queue
// job counted by status ({total, queued, running, stale, blockedOrFailed})
// and the open review issues by severity ({open, blocked, warnings}). Reads
// only; the id is used as given. The first failing listing (runs, then
// jobs, then issues) ends it with its error text.
core::Result<core::Json> summarize_project_analytics(db::AppDb& db, std::string_view project_id);

// The folder paths the page asks for by name.
//
// Pure reads of the environment and the process's working folder; safe from
// any thread as long as nobody changes the environment meanwhile.

// "home": the user's home folder ("Home folder is unavailable." without one);
// "documents": the Documents folder ("Documents folder is unavailable.");
// any other name, compared exactly: the current working folder. The answer
// is the path as a JSON string.
core::Result<core::Json> get_path(std::string_view name);

// Studio workspace commands on the local user's profile: read, save, reset.
//
// Bodies only: the shell reads the arguments and answers the page. They
// borrow the AppDb handle for the call and take its lock for their own
// statements only, so they may run on any thread. Database failures are
// answered as their text.

// {"success": true, "profile": <the current profile, or null when none>}.
core::Result<core::Json> get_local_user_profile_command(db::AppDb& db);

// Stores `profile` (any JSON value; the store fills the defaults and refuses
// a blank display name) and answers {"success": true, "profile": <the
// profile current afterwards>}.
core::Result<core::Json> save_local_user_profile_command(db::AppDb& db, const core::Json& profile);

// Deletes every stored profile; {"success": true}.
core::Result<core::Json> reset_local_user_profile_command(db::AppDb& db);

// Project creation.

// The command: creates the project on the blocking pool and answers a
// ProjectFileResult (success with `path`, or `error`). Never fails.
core::Json save_project(const SaveProjectInput& input);

// The page's single-file commands beside the workspace load and save: write
// one file anywhere inside a project, and fetch the bodies of chosen
// chapters.
//
// A write goes through the atomic project write with a backup of the file it
// replaces, whatever the file, and drops the project's read caches before it
// answers. settings.json is the one exception to "any text, unchanged": when
// the text is a JSON object it is rewritten without its plaintext keys and
// runtime secrets through the settings rewrite path (settings_file.hpp),
// whose backup holds no key either; keys live only in the credential store.
//
// The commands run their file work on the blocking pool and keep no state;
// safe to call from any thread. Two writes of one file may overlap; the
// later rename wins.

// {"success": true, "chapters": [rows with their bodies]} for the requested
// ids that exist, in store order, each once, answered as its written text
// (a whole book's bodies are tens of megabytes). Errors: "projectPath is
// required." for a blank path, the chapter store's read error, or the
// reply's error for a string of the index that is not UTF-8.
core::Result<core::JsonReply> load_chapter_bodies(std::string_view project_path, std::vector<std::string> chapter_ids);

// Writes `content` to `relative_path` of the project, backing up the old
// file first. Answers {"success": true, "backup": <the backup's full path, or
// null when there was no file>} once the read caches are dropped in process
// and in the workers. Errors: "project path is not absolute", "relative path
// escapes project folder", or the file system's error text; the caches are
// then left as they are.
core::Result<core::Json> write_project_file(std::string_view project_path, std::string_view relative_path,
                                            std::string_view content);

// Reading a project file as text and showing it in the file manager, both
// through the project path guard.
//
// Pure functions of their arguments and the disk; safe from any thread.

// The guarded file's whole text as a JSON string; the guard's text, or the
// read error's text (also for text that is not UTF-8), as the error.
core::Result<core::Json> read_project_file(std::string_view project_path, std::string_view relative_path);

// Opens the folder holding the guarded file (the folder itself when the path
// names one) in the file manager and answers {"success": true}. Errors: the
// guard's text; "Path does not exist: <resolved path>"; the text of a failed
// start of the file manager.
core::Result<core::Json> reveal_project_file(std::string_view project_path, std::string_view relative_path);

// Project import.

// The command: the import into the default projects folder, run on the
// blocking pool. Never fails: a failed pool task is a reply whose error is
// "Background task failed: ...".
core::OrderedJson import_project_to_studio_folder(const ImportProjectInput& input);

// Project open.

// Shows the folder dialog "Open Tal Mosk Studio Project" and answers
// open_project_folder of the choice, or "Open cancelled.". Never fails.
core::Result<core::Json> open_project();

// Shows the folder dialog "Choose Project Folder (contains project.json)" and
// answers the chosen folder as `path` without examining it, or
// "Import cancelled.". Never fails.
core::Result<core::Json> pick_import_folder();

// Project scan.

// {success: true, roots}: the default projects folder, then the legacy
// projects folder when one exists and differs from it. Never fails.
core::Result<core::Json> list_local_project_scan_roots();

// The scan reply: {success, rootPath, scanMode "single"|"children",
// projects} or {success: false, error}. Never fails.
core::Result<core::Json> scan_project_folders(std::string_view root_path);

// Workspace load.

// read_project_workspace run on the blocking pool (`first_chapters` as its
// first look's row count); a task that does not complete answers
// "Background task failed: <reason>".
core::Result<core::Json> load_project_workspace(std::string_view project_path,
                                                std::optional<std::uint32_t> first_chapters = std::nullopt);

// Workspace save.

// write_project_workspace run on the blocking pool; after a successful save
// waits until the read caches of the project are dropped in process and in
// the workers, then answers.
core::Result<core::Json> save_project_workspace(std::string_view project_path, const core::Json& files);

// Project health.

// {"success": true, "health": read_project_health(project_path)}; never fails.
core::Json compute_project_health(std::string_view project_path);

}  // namespace talmosk::projects
