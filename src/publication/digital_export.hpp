// The worker's side of a folder export: the accepted translations of the
// request's chapters written in the destination's format into `outputDir`;
// and the page's preview of a chapter, built by the same rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "publication/export_formats.hpp"

namespace talmosk::publication {

inline constexpr std::string_view kNothingToExport = "No chapter with an accepted translation to export.";

// The book a request exports. Its title is the project's title in the target
// language (`titleMy`) when set, else its own title; its chapters are the
// selected ones (publication_package.hpp) that have an accepted translation,
// in order, each under its heading (chapter_heading.hpp) with that heading
// line cut from its text. `selected` counts the selected chapters, with or
// without a translation; `file_base` names the book's single files
// (`<base>.epub`): the slug of its title in the title's own letters
// (title_file_slug), else of the project's own title, else "publication".
// Errors: those of select_publication_chapters.
struct SelectedBook {
  ExportBook book;
  std::size_t selected = 0;
  std::string file_base;
};
core::Result<SelectedBook> exported_book(const core::Json& request);

// The `file_base` of the project's book, read from its project.json.
std::string publication_file_base(const std::string& project_path);

// Answers {"ok": true, "format", "primaryPath", "files",
// "exportedChapterCount", "selectedChapterCount", "summary"} (the summary
// reads "Exported 7 of 20 selected chapters (13 have no accepted
// translation).") or {"ok": false, "error"}; a `projectPath` that is no
// folder is "Project folder not found: <path>". Formats by destination: export-epub-local "epub",
// export-docx-local "docx", static-site-export "html" (index.html and a page
// per chapter), export-markdown-local "markdown" (a file per chapter),
// export-reader-json-local "json", export-fpub-local "fpub" (package.json
// and the chapter pages). No chapter left to export is kNothingToExport.
// File names come from the chapter order and a slug, and every file is
// written inside `outputDir`, which must be an absolute path to an existing
// folder.
core::Json export_digital_publication(const core::Json& request);

// The page's preview of the first chapter of the request (`projectPath`,
// `chapterIds`, `studioChapters`, `languageTo`, read as an export reads
// them) that has an accepted translation: {"ok": true, "title": its heading,
// "document": chapter_preview_page}, or {"ok": false, "error"} ("No chapter
// with an accepted translation to preview." when there is none). Writes
// nothing.
core::Json preview_digital_publication(const core::Json& request);

}  // namespace talmosk::publication
