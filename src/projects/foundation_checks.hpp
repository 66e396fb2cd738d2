// The worker's judgement of a project's foundation documents (project
// metadata, chapter rows, characters, terms, summaries, settings), as the
// host gathers them for scan_project_foundation.
//
// Answer: {"ok", "blocking", "integrityFindings", "errors", "counts"}.
//   - errors: texts for documents that cannot be judged at all (a member
//     missing or of the wrong JSON type); ok is true when there are none.
//   - integrityFindings: {"code", "severity" ("blocking" | "warning"),
//     "file", "message", and "chapterId" for chapter findings}.
//   - blocking: true when there is an error or a blocking finding.
//   - counts: the number of chapters, characters, terms and summaries.
// A finding about settings.json names the member, never its value: a
// provider key left in the file must not travel on in a finding.
//
// A pure function of its argument; safe from any thread.
#pragma once

#include "core/json.hpp"

namespace talmosk::projects {

// `files` must be a JSON object (the params member `files`).
core::Json judge_foundation_files(const core::Json& files);

}  // namespace talmosk::projects
