// The worker's side of a folder export: the accepted translations of the
// request's chapters written in the destination's format into `outputDir`.
#pragma once

#include "core/json.hpp"

namespace talmosk::publication {

// Answers {"ok": true, "format", "primaryPath", "files",
// "exportedChapterCount", "selectedChapterCount", "summary"} (the summary
// reads "Exported 7 of 20 selected chapters (13 have no accepted
// translation).") or {"ok": false, "error"}; a `projectPath` that is no
// folder is "Project folder not found: <path>". Formats by destination: export-epub-local "epub",
// export-docx-local "docx", static-site-export "html" (index.html and a page
// per chapter), export-markdown-local "markdown" (a file per chapter),
// export-reader-json-local "json", export-fpub-local "fpub" (package.json
// and the chapter pages). Chapters without an accepted translation are left
// out; none left is a failure. The book's title is the project's title in
// the target language (`titleMy`) when set, each chapter's heading its
// translated heading (chapter_heading.hpp). File names come from the chapter order and a
// slug, and every file is written inside `outputDir`, which must be an
// absolute path to an existing folder.
core::Json export_digital_publication(const core::Json& request);

}  // namespace talmosk::publication
