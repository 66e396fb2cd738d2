// Moving chapter text between the studio and single files the user picks:
// `import_chapter` reads one text, Markdown or HTML file unchanged, and
// `export_chapters` writes chapters out as one plain-text file.
//
// Both answer a ProjectFileResult and report user-level failures (a cancelled
// dialog, a file that cannot be read or written) inside it with `success`
// false. Dialogs go through platform::dialog_backend() and block the calling
// thread until closed. No shared state; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::commands {

// Asks for one .txt/.md/.markdown/.html/.htm file and answers {success,
// path, content, fileName} with the file's text exactly as stored. Errors in
// the record: "Import cancelled.", the read error (invalid UTF-8 included).
core::Result<core::Json> import_chapter();

// Builds the export text (see chapter_export_text.hpp) from `chapters`, or,
// when `chapter_ids` is not empty and `project_path` not blank, from the
// stored chapters with those ids (the `chapters` list then holds unsaved
// edits that win). `options` may carry `mode` (default "translated") and
// `defaultFileName` (default "export.txt", the save dialog's suggestion).
// The target is `export_path` when not blank (refused with "Export path is
// not absolute: <path>" when relative), else the user's choice in a
// save dialog; missing parent folders are created and the file is replaced
// whole. Selection and mode errors come before any dialog. Answers {success,
// path} or {success: false, error}.
core::Result<core::Json> export_chapters(const core::Json& chapters, const std::optional<core::Json>& options,
                                         std::optional<std::string_view> export_path,
                                         std::optional<std::string_view> project_path,
                                         const std::optional<std::vector<std::string>>& chapter_ids);

}  // namespace talmosk::commands
