// The command bodies of the publication family: each function is the body of
// the command of the same name in shell/commands/commands.tsv, which reads the
// arguments and calls it. Bodies keep no state and may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::publication {

// {"ok": true, "destinations": [...]}: the built-in destinations that
// TAL_MOSK_PUBLISH_DESTINATIONS enables, always in catalog order. The
// variable is read on every call; unset, blank or only commas and white space
// enables all of them; otherwise its comma-separated, white-space-trimmed ids
// are compared exactly (case-sensitive) and unknown ids are dropped. Never
// fails.
core::Json list_publishing_destinations();

// {"configured": <whether the admin publication token can be read>,
// "success": true}. The token text itself is dropped at once and never
// leaves the body; a store failure counts as not configured. Never fails.
core::Json admin_publication_token_configured_command();

// {"success": true, "record": <the project's hand-off record, or null>}.
core::Result<core::Json> get_publication_handoff_status_command(db::AppDb& db, std::string_view project_path);

// {"success": true, "snapshot": <the target snapshot, or null>, "mappings":
// <every chapter mapping of the project>}.
core::Result<core::Json> get_publication_target_snapshot_command(db::AppDb& db, std::string_view project_path);

// Replaces the novel's chapter mappings, confirmed now, and answers
// {"success": true, "mappings": <the project's whole list>}.
core::Result<core::Json> save_publication_chapter_mappings_command(db::AppDb& db, std::string_view project_path,
                                                                   std::string_view novel_id,
                                                                   std::string_view snapshot_fetched_at,
                                                                   const std::vector<core::Json>& mappings);

// {"success": true, "rows", "warnings"}: the alignment of the two lists
// (publication/alignment.hpp). The two ids travel along and change nothing.
core::Result<core::Json> compute_publication_chapter_alignment_command(
    std::vector<core::Json> studio_chapters, std::vector<core::Json> admin_chapters,
    const std::optional<std::string>& target_novel_id, const std::optional<std::string>& studio_project_id);

// Exports the chosen chapters into a folder through the worker: the folder
// is `outputDir` when it is not blank (exactly as given; a relative one is
// refused with "Export folder must be an absolute path: <outputDir>"), else
// the one the user picks in the "Export digital publication" dialog, else,
// when no dialog can be shown, the project's export folder
// (project_host/files/export_folder.hpp); it is created with its parents.
// Everything the host can refuse is refused before any dialog is shown or
// folder made: a missing project folder ("Project folder not found:
// <path>"), a destination without a folder export ("Destination <id> does
// not export to a folder."), page chapters none of which has an accepted
// translation, a relative folder. Answers {"success": true, "format",
// "primaryPath", "files"} with the worker's chapter counts and `summary`, or
// {"success": false, "error"} for a failed export or a cancelled dialog
// ("Export cancelled."). A successful export with a publish plan is recorded
// as a "folder_export" run. An export into the project's export folder is
// also offered to the page as a browser download, `download` {"url",
// "fileName"} (platform/browser_downloads.hpp): the file written, or for a
// site or Markdown bundle a ZIP of its files beside them; a download that
// cannot be offered leaves the success and says why in `downloadError`.
core::Result<core::Json> export_digital_publication_command(
    db::AppDb& db, std::string_view project_path, std::string_view destination_id,
    const std::optional<std::string>& preset_id, const std::optional<std::string>& output_dir,
    std::optional<bool> integrity_blocked, const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::vector<core::Json>>& studio_chapters,
    const std::optional<std::vector<core::Json>>& admin_chapter_mappings,
    const std::optional<std::string>& language_to, const std::optional<core::Json>& publish_plan);

// The page's preview of a chapter as the export writes it (digital_export.hpp
// preview_digital_publication): the chapter `chapterId` of `studioChapters`,
// else of the chapter store, under the book's title page. Answers {"success":
// true, "title", "document"} or {"success": false, "error"}; a missing
// project folder is "Project folder not found: <path>". Reads only.
core::Result<core::Json> preview_digital_publication_command(
    std::string_view project_path, std::string_view chapter_id,
    const std::optional<std::vector<core::Json>>& studio_chapters, const std::optional<std::string>& language_to);

// The admin commands check `adminBaseUrl` (admin_url.hpp) before the admin
// token is read; the token is read for each call, sent only to the worker
// and kept nowhere. A missing token fails with "Admin publication token not
// found in OS keychain: " and the store's text, before any worker call.

// The worker's probe reply ({ok: true, message, supportsNovelSnapshot}), or
// its failure text.
core::Result<core::Json> probe_admin_publication_connection_command(std::string_view admin_base_url);

// Fetches the novel and its chapters and stores them as the project's target
// snapshot (under the reply's novel id when it is a string): {"success":
// true, "snapshot", "response"}. A reply whose `ok` or `success` is false
// fails with its text and stores nothing.
core::Result<core::Json> fetch_publication_novel_snapshot_command(db::AppDb& db, std::string_view project_path,
                                                                  std::string_view admin_base_url,
                                                                  std::string_view novel_id);

// The package preview {success, package, validation, meta} of the chosen
// chapters with the open review issues and the mappings (the caller's, else
// the stored ones of the target novel); its chapters carry no texts.
// Recorded as a "build_package" run when a publish plan is given.
core::Result<core::Json> build_publication_package_command(
    db::AppDb& db, std::string_view project_path, const std::optional<std::string>& visibility,
    const std::optional<std::string>& target_novel_id, std::optional<bool> replace_existing_chapters,
    const std::optional<std::string>& requested_by_local_profile_id, std::optional<bool> integrity_blocked,
    const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::vector<core::Json>>& studio_chapters,
    const std::optional<std::vector<core::Json>>& admin_chapter_mappings,
    const std::optional<core::Json>& publish_plan);

// The same request handed to the admin service as an import. A reply's
// `record` is stored as the project's hand-off before its `success` is read;
// a successful import with a publish plan is an "admin_import" run.
core::Result<core::Json> admin_import_publication_command(
    db::AppDb& db, std::string_view project_path, std::string_view admin_base_url,
    const std::optional<std::string>& visibility, const std::optional<std::string>& target_novel_id,
    std::optional<bool> replace_existing_chapters, const std::optional<std::string>& requested_by_local_profile_id,
    std::optional<bool> integrity_blocked, const std::optional<std::vector<std::string>>& chapter_ids,
    const std::optional<std::vector<core::Json>>& studio_chapters,
    const std::optional<std::vector<core::Json>>& admin_chapter_mappings,
    const std::optional<core::Json>& publish_plan);

// The import's current record ({success: true, record}) for `importId`, else
// the stored hand-off's import; the record is stored as the hand-off.
core::Result<core::Json> get_publication_import_status_command(db::AppDb& db, std::string_view project_path,
                                                               std::string_view admin_base_url,
                                                               const std::optional<std::string>& import_id);

}  // namespace talmosk::publication
