// The worker's side of a folder export: the accepted translations of the
// request's chapters written in the destination's format into `outputDir`.
#pragma once

#include "core/json.hpp"

namespace talmosk::publication {

// Answers {"ok": true, "format", "primaryPath", "files"} or {"ok": false,
// "error"}. Formats by destination: export-epub-local "epub",
// export-docx-local "docx", static-site-export "html" (index.html and a page
// per chapter), export-markdown-local "markdown" (a file per chapter),
// export-reader-json-local "json", export-fpub-local "fpub" (package.json
// and the chapter pages). Chapters without an accepted translation are left
// out; none left is a failure. File names come from the chapter order and a
// slug, and every file is written inside `outputDir`, which must be an
// absolute path to an existing folder.
core::Json export_digital_publication(const core::Json& request);

}  // namespace talmosk::publication
