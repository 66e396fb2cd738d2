// The command bodies of the chapters family: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chapters/manuscript_parser.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chapters {

// The commands that hand a project's chapter storage to the back-end worker:
// the storage report and the migration to the split store, the content-store
// save, the repair of chapter bodies from the legacy store, and the book and
// volume assignments.
//
// Each sends one worker method with exactly the params listed at its
// function, `projectPath` passed on as received (the worker judges it), and
// goes the one forwarding road (worker_forwarding.hpp): a worker failure is
// the command's error text unchanged; a success first drops the project's
// read caches, then answers. The host never reads the worker's result.
//
// No state; call from a task thread (the exchange runs on the blocking pool).

// `assign_chapters_to_book` {projectPath, chapterIds, bookId}: the success
// envelope.
core::Result<core::Json> assign_chapters_to_book_command(std::string_view project_path,
                                                         const std::vector<std::string>& chapter_ids,
                                                         std::string_view book_id);

// `assign_chapters_to_volume` {projectPath, chapterIds, volumeId}: the
// success envelope; no volume id is sent as null (the chapters leave their
// volume).
core::Result<core::Json> assign_chapters_to_volume_command(std::string_view project_path,
                                                           const std::vector<std::string>& chapter_ids,
                                                           const std::optional<std::string>& volume_id);

// `get_chapter_storage_info` {projectPath}: the worker's result itself.
core::Result<core::Json> get_chapter_storage_info_command(std::string_view project_path);

// `migrate_chapter_storage` {projectPath}: {"success": true, "result"}.
core::Result<core::Json> migrate_chapter_storage_command(std::string_view project_path);

// `repair_chapter_variants_from_legacy` {projectPath}: the success envelope.
core::Result<core::Json> repair_chapter_variants_from_legacy_command(std::string_view project_path);

// `save_chapter_content_store` {projectPath, chapters, deletedChapterIds?,
// deletedChapters?}: the success envelope. "chapters must be a JSON array."
// when `chapters` is anything else; the worker is then not called. Only the
// chapters `deletedChapterIds` or `deletedChapters` name are removed; a
// chapter the list does not name (added by another client since) stays. A
// deletion in `deletedChapters` carries what its sender read of the chapter
// (`baseHashes`, `baseEntry`, the body flags): one changed since is refused
// with the worker's "... changed elsewhere — reload ..." error and nothing
// is written.
core::Result<core::Json> save_chapter_content_store_command(
    std::string_view project_path, const core::Json& chapters,
    const std::optional<std::vector<std::string>>& deleted_chapter_ids,
    const std::optional<std::vector<core::Json>>& deleted_chapters);

// `save_chapter_content_command` {projectPath, chapter}: one chapter the
// store already holds, saved with its bodies and index entry alone (list
// edits go through the content-store save); the success envelope. "chapter
// must be a chapter object." when `chapter` is anything else; the worker is
// then not called. A body changed by another save since the chapter's edit
// began (its `baseHashes`) is refused with the worker's "... changed
// elsewhere — reload ..." error and nothing is written.
core::Result<core::Json> save_chapter_content_command(std::string_view project_path, const core::Json& chapter);

// Moving chapter text between the studio and single files the user picks:
// `import_chapter` reads one text, Markdown or HTML file unchanged, and
// `export_chapters` writes chapters out as one plain-text file.
//
// Both answer a ProjectFileResult and report user-level failures (a cancelled
// dialog, a file that cannot be read or written) inside it with `success`
// false. Dialogs go through platform::dialog_backend() and block the calling
// thread until closed. No shared state; safe from any thread.

// Asks for one .txt/.md/.markdown/.html/.htm file and answers {success,
// path, content, fileName} with the file's text exactly as stored. Errors in
// the record: "Import cancelled.", the read error (invalid UTF-8 included).
core::Result<core::Json> import_chapter();

// Builds the export text (see chapter_export_text.hpp) from `chapters`, or,
// when `chapter_ids` is not empty and `project_path` not blank, from the
// stored chapters with those ids (the `chapters` list then holds unsaved
// edits that win). `options` may carry `mode` (default "translated") and
// `defaultFileName` (default "export.txt", the save dialog's suggestion).
// The target is `export_path` when not blank (an absolute one), else the
// user's choice in a save dialog, else, when no dialog can be shown and
// `project_path` is given, the suggested name (project_host::export_file_name
// with ".txt") in the project's export folder, which the page then downloads:
// the reply's `download` {"url", "fileName"} (platform/browser_downloads.hpp).
// Missing parent folders are created and the file is replaced whole.
// Selection and mode errors come before any dialog. Answers {success, path}
// or {success: false, error}.
core::Result<core::Json> export_chapters(const core::Json& chapters, const std::optional<core::Json>& options,
                                         std::optional<std::string_view> export_path,
                                         std::optional<std::string_view> project_path,
                                         const std::optional<std::vector<std::string>>& chapter_ids);

// Manuscript parser.

// The command body: parse_manuscript_chapters with its error text trimmed.
core::Result<core::Json> parse_chapters(std::string_view content, std::optional<std::string_view> regex_pattern);

// Bulk import of a whole book: asks for one .txt/.md file ("Bulk Import
// Novel"), reads it as UTF-8, runs an intake session for it (project id
// "bulk_import", the file's folder and path) and splits it with the default
// chapter heading pattern. Answers {success: true, chapters, fileName,
// report}, the report saying what the split found (chaptersCreated,
// headings, mergedHeadings into a whole-text chapter or skippedHeadings of
// sections under minimumChapterBytes, the frontMatter lines before the first
// heading); the session's state is never part of the reply.
// Writes nothing. Errors: "Import cancelled.", the read error (invalid UTF-8
// included), the intake session's error. Blocks the calling thread while the
// dialog is open.
//
// With `file_content` (the file's bytes in Base64, as a browser's own file
// picker reads them where no dialog can be shown) no dialog opens: the bytes
// take the same checks and split, `file_name` (its last component; else
// "import.txt") standing for the path.
core::Result<core::Json> bulk_import(std::optional<std::string_view> file_name,
                                     std::optional<std::string_view> file_content);

}  // namespace talmosk::chapters
